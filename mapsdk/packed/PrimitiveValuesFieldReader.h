#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "mapsdk/packed/StringCharge.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Reads values in the protocol-buffer native form of field type N straight
/// from the stream, and never past the end of its column. Given a `charge`,
/// a string reader charges each value by its bytes before it copies them out.
template <typename T, google::protobuf::FieldDescriptor::Type N>
class PrimitiveValuesFieldReader final : public ValueReader<T> {
 public:
  explicit PrimitiveValuesFieldReader(StringCharge* charge = nullptr) : charge_(charge) {}

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    stream_ = stream;
    if (length < 0 || length > INT32_MAX - stream->CurrentPosition()) {
      return false;
    }
    end_position_ = stream->CurrentPosition() + length;
    return true;
  }

  bool Next(T* out) override {
    if (stream_ == nullptr || stream_->CurrentPosition() >= end_position_) {
      return false;
    }
    if constexpr (N == FieldDescriptor::TYPE_STRING || N == FieldDescriptor::TYPE_BYTES) {
      // A string is read only when it ends within the column.
      return ReadOne(out);
    } else {
      return ReadOne(out) && stream_->CurrentPosition() <= end_position_;
    }
  }

  bool Read(T* out, int count) override {
    for (int i = 0; i < count; ++i) {
      if (!PrimitiveValuesFieldReader::Next(out + i)) {
        return false;
      }
    }
    return true;
  }

  bool AtEnd() override {
    return stream_ == nullptr || stream_->CurrentPosition() == end_position_;
  }

 private:
  using FieldDescriptor = google::protobuf::FieldDescriptor;
  using WireFormatLite = google::protobuf::internal::WireFormatLite;

  bool ReadOne(T* out) {
    if constexpr (N == FieldDescriptor::TYPE_FIXED32 || N == FieldDescriptor::TYPE_SFIXED32) {
      uint32_t bits;
      if (!stream_->ReadLittleEndian32(&bits)) return false;
      *out = static_cast<T>(bits);
    } else if constexpr (N == FieldDescriptor::TYPE_UINT32 || N == FieldDescriptor::TYPE_ENUM ||
                         N == FieldDescriptor::TYPE_INT32) {
      // Negative int32 values are ten-byte varints; the low 32 bits are the
      // value, as for every 32-bit varint.
      uint64_t value;
      if (!ReadVarint(&value)) return false;
      *out = static_cast<T>(static_cast<uint32_t>(value));
    } else if constexpr (N == FieldDescriptor::TYPE_SINT32) {
      uint64_t value;
      if (!ReadVarint(&value)) return false;
      *out = WireFormatLite::ZigZagDecode32(static_cast<uint32_t>(value));
    } else if constexpr (N == FieldDescriptor::TYPE_UINT64 || N == FieldDescriptor::TYPE_INT64) {
      uint64_t value;
      if (!ReadVarint(&value)) return false;
      *out = static_cast<T>(value);
    } else if constexpr (N == FieldDescriptor::TYPE_SINT64) {
      uint64_t value;
      if (!ReadVarint(&value)) return false;
      *out = WireFormatLite::ZigZagDecode64(value);
    } else if constexpr (N == FieldDescriptor::TYPE_FIXED64 || N == FieldDescriptor::TYPE_SFIXED64) {
      uint64_t bits;
      if (!stream_->ReadLittleEndian64(&bits)) return false;
      *out = static_cast<T>(bits);
    } else if constexpr (N == FieldDescriptor::TYPE_FLOAT) {
      uint32_t bits;
      if (!stream_->ReadLittleEndian32(&bits)) return false;
      std::memcpy(out, &bits, sizeof(bits));
    } else if constexpr (N == FieldDescriptor::TYPE_DOUBLE) {
      uint64_t bits;
      if (!stream_->ReadLittleEndian64(&bits)) return false;
      std::memcpy(out, &bits, sizeof(bits));
    } else if constexpr (N == FieldDescriptor::TYPE_STRING || N == FieldDescriptor::TYPE_BYTES) {
      int size;
      if (!stream_->ReadVarintSizeAsInt(&size)) return false;
      if (size > end_position_ - stream_->CurrentPosition()) return false;
      if (charge_ != nullptr && !charge_->Charge(static_cast<std::size_t>(size))) return false;
      if (!stream_->ReadString(out, size)) return false;
    } else {
      static_assert(N == FieldDescriptor::TYPE_STRING, "no native form for this field type");
    }
    return true;
  }

  // Decodes in place when the buffer holds a whole varint (always, for the
  // flat buffers the decoders read); the stream's own read otherwise.
  bool ReadVarint(uint64_t* value) {
    const void* data;
    int size;
    stream_->GetDirectBufferPointerInline(&data, &size);
    if (size < 10) {
      return stream_->ReadVarint64(value);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t result = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t byte = bytes[i];
      result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        *value = result;
        return stream_->Skip(i + 1);
      }
    }
    return false;  // more than ten bytes
  }

  google::protobuf::io::CodedInputStream* stream_ = nullptr;
  int32_t end_position_ = 0;
  StringCharge* charge_;
};

}  // namespace mervane::internal
