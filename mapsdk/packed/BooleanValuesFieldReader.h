#pragma once

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// One bit per value (1 = true) in a bit block to the end of the column.
class BooleanValuesFieldReader final : public ValueReader<bool> {
 public:
  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    bits_.Init(stream, length);
    return bits_.IsOk();
  }

  bool Next(bool* out) override {
    *out = bits_.ReadBit() != 0;
    return bits_.IsOk();
  }

  bool Read(bool* out, int count) override {
    BitReader bits = bits_;  // see RiceValuesFieldReader::Read
    for (int i = 0; i < count; ++i) {
      out[i] = bits.ReadBit() != 0;
    }
    bits_ = bits;
    return bits.IsOk();
  }

  bool AtEnd() override { return bits_.AtEnd(); }

 private:
  BitReader bits_;
};

}  // namespace mervane::internal
