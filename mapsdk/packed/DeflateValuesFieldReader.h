#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/packed/ValueReader.h"

namespace google::protobuf::io {
class CodedInputStream;
}

namespace mervane::internal {

/// A string stream stored zlib-deflated: a varint32 U, then a zlib stream that
/// fills the rest and inflates to exactly U bytes of native strings.
class DeflateValuesFieldReader final : public ValueReader<std::string> {
 public:
  /// zlib cannot expand data by more than this factor; a larger announced size
  /// is refused before anything is allocated.
  static constexpr int64_t kMaxExpansion = 1032;

  DeflateValuesFieldReader();
  ~DeflateValuesFieldReader() override;

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override;
  bool Next(std::string* out) override;
  bool AtEnd() override;

 private:
  bool Inflate(google::protobuf::io::CodedInputStream* stream, int length);

  std::unique_ptr<ValueReader<std::string>> inner_;
  std::unique_ptr<uint8_t[]> inflated_;
  int32_t inflated_size_ = 0;
  std::unique_ptr<google::protobuf::io::CodedInputStream> inflated_stream_;
};

}  // namespace mervane::internal
