#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/packed/PrimitiveValuesFieldReader.h"
#include "mapsdk/packed/StringCharge.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// A string stream stored zlib-deflated: a varint32 U, then a zlib stream that
/// fills the rest and inflates to exactly U bytes of native strings. Given a
/// `charge`, each string is charged by its bytes as it is read.
class DeflateValuesFieldReader final : public ValueReader<std::string> {
 public:
  /// zlib cannot expand data by more than this factor; a larger announced size
  /// is refused before anything is allocated.
  static constexpr int64_t kMaxExpansion = 1032;

  explicit DeflateValuesFieldReader(StringCharge* charge = nullptr);
  ~DeflateValuesFieldReader() override;

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override;
  bool Next(std::string* out) override;
  bool Read(std::string* out, int count) override;
  bool AtEnd() override;

 private:
  bool Inflate(google::protobuf::io::CodedInputStream* stream, int length);

  // Held by value, so each value costs no further virtual call.
  PrimitiveValuesFieldReader<std::string, google::protobuf::FieldDescriptor::TYPE_STRING> inner_;
  std::unique_ptr<uint8_t[]> inflated_;
  int32_t inflated_size_ = 0;
  std::unique_ptr<google::protobuf::io::CodedInputStream> inflated_stream_;
};

}  // namespace mervane::internal
