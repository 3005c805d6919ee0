#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "mapsdk/packed/EnumValue.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Reads unsigned 32-bit values from an inner reader and hands out what the
/// mapping function makes of each.
class MappedValueReader final : public ValueReader<EnumValue> {
 public:
  using Mapping = EnumValue (*)(uint32_t);

  MappedValueReader(std::unique_ptr<ValueReader<uint32_t>> inner, Mapping mapping)
      : inner_(std::move(inner)), mapping_(mapping) {}

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    return inner_->Init(stream, length);
  }

  bool Next(EnumValue* out) override {
    uint32_t number;
    if (!inner_->Next(&number)) {
      return false;
    }
    *out = mapping_(number);
    return true;
  }

  bool AtEnd() override { return inner_->AtEnd(); }

 private:
  std::unique_ptr<ValueReader<uint32_t>> inner_;
  Mapping mapping_;
};

/// Wraps an unsigned 32-bit reader so that it gives enum numbers unchanged.
std::unique_ptr<ValueReader<EnumValue>> MakeEnumValueReader(std::unique_ptr<ValueReader<uint32_t>> inner);

}  // namespace mervane::internal
