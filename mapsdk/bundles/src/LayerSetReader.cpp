#include "mapsdk/bundles/src/LayerSetReader.h"

#include <algorithm>
#include <climits>

#include <google/protobuf/wire_format_lite.h>

#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

using google::protobuf::internal::WireFormatLite;

constexpr const char* kLayerSetReaderLogTag = "Bundle";
constexpr int kPayloadField = 13;
constexpr int kExtensionField = 9;

std::size_t StreamLength(std::size_t size, std::uint32_t offset) {
  return std::min<std::size_t>(size - offset, static_cast<std::size_t>(INT_MAX));
}

}  // namespace

LayerSetReader::LayerSetReader(const std::uint8_t* bundle, std::size_t size, std::uint32_t offset)
    : start_(bundle + offset),
      length_(StreamLength(size, offset)),
      input_(start_, static_cast<int>(length_)) {}

std::size_t LayerSetReader::BytesLeft() {
  const std::size_t in_buffer = length_ - static_cast<std::size_t>(input_.CurrentPosition());
  const int until_limit = input_.BytesUntilLimit();
  return until_limit < 0 ? in_buffer : std::min(in_buffer, static_cast<std::size_t>(until_limit));
}

bool LayerSetReader::ReadMask(LayerBitset& mask) {
  mask = LayerBitset();
  std::uint32_t length = 0;
  if (!input_.ReadVarint32(&length) || length > static_cast<std::uint32_t>(INT_MAX)) {
    TESK_LOG_WARNING(kLayerSetReaderLogTag, "Failed to read the layer set length");
    return false;
  }
  // A count past the end of the bundle is cut off there by the buffer.
  input_.PushLimit(static_cast<int>(length));
  if (!ReadMaskFields(mask)) {
    mask = LayerBitset();
    tag_ = 0;
    return false;
  }
  return true;
}

bool LayerSetReader::ReadMaskWord(std::uint32_t word, int field, LayerBitset& mask) {
  std::uint32_t value = 0;
  if (!input_.ReadVarint32(&value)) {
    TESK_LOG_WARNING(kLayerSetReaderLogTag, "Failed to read a layer bit set, tag_field_number=%i", field);
    return false;
  }
  // The mask only grows: a word that comes again, or a lower word after a
  // higher one, is ORed in and keeps every word read before.
  const std::uint64_t first_bit = std::uint64_t{32} * word;
  if (mask.Size() < first_bit + 32) {
    mask.Resize(first_bit + 32);
  }
  for (; value != 0; value &= value - 1) {
    mask.Set(first_bit + static_cast<std::uint64_t>(__builtin_ctz(value)), true);
  }
  return true;
}

bool LayerSetReader::ReadMaskFields(LayerBitset& mask) {
  tag_ = input_.ReadTag();
  int field = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag_));
  while (field < kExtensionField) {
    if (tag_ == 0 && input_.ConsumedEntireMessage()) {
      break;  // the layer set ends after its mask part
    }
    if (tag_ == 0 || WireFormatLite::GetTagWireType(tag_) != WireFormatLite::WIRETYPE_VARINT) {
      TESK_LOG_WARNING(kLayerSetReaderLogTag,
                       "Invalid tag for a layer bitset, expected WIRETYPE_VARINT, tag_field_number=%i", field);
      return false;
    }
    if (!ReadMaskWord(static_cast<std::uint32_t>(field - 1), field, mask)) {
      return false;
    }
    tag_ = input_.ReadTag();
    field = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag_));
  }
  if (field == kExtensionField) {
    if (WireFormatLite::GetTagWireType(tag_) != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      TESK_LOG_WARNING(kLayerSetReaderLogTag,
                       "Invalid tag for a layer bitset, expected WIRETYPE_LENGTH_DELIMITED, tag_field_number=%i",
                       field);
      return false;
    }
    std::uint32_t run = 0;
    if (!input_.ReadVarint32(&run) || run > BytesLeft()) {
      TESK_LOG_WARNING(kLayerSetReaderLogTag, "Failed to read a layer bit set, tag_field_number=%i", field);
      return false;
    }
    const auto limit = input_.PushLimit(static_cast<int>(run));
    for (std::uint32_t word = 8; input_.BytesUntilLimit() > 0; ++word) {
      if (!ReadMaskWord(word, field, mask)) {
        return false;
      }
    }
    input_.PopLimit(limit);
    tag_ = input_.ReadTag();
  }
  if (tag_ == 0) {
    // A layer set that ends after a mask with no bit set holds no payload,
    // which is what a patch writes for a range whose layers were all
    // deleted. One whose mask names layers has lost its payloads.
    if (input_.ConsumedEntireMessage() && mask.None()) {
      return true;
    }
    TESK_LOG_WARNING(kLayerSetReaderLogTag, "Layer payload tag is invalid");
    return false;
  }
  return true;
}

bool LayerSetReader::NextPayload(const std::uint8_t*& data, std::uint32_t& size) {
  while (WireFormatLite::GetTagFieldNumber(tag_) != kPayloadField) {
    if (tag_ == 0) {
      TESK_LOG_ERROR(kLayerSetReaderLogTag, "Invalid irrelevant tag");
      return false;
    }
    if (!WireFormatLite::SkipField(&input_, tag_)) {
      TESK_LOG_ERROR(kLayerSetReaderLogTag, "Failed to skip an irrelevant field");
      return false;
    }
    tag_ = input_.ReadTag();
  }
  // The wire type of a payload field is not examined; the bound below keeps
  // a varint-typed field inside the layer set.
  std::uint32_t count = 0;
  if (!input_.ReadVarint32(&count)) {
    TESK_LOG_ERROR(kLayerSetReaderLogTag, "Failed to read payload size");
    return false;
  }
  if (count > BytesLeft()) {
    TESK_LOG_ERROR(kLayerSetReaderLogTag, "Invalid payload data");
    return false;
  }
  data = start_ + input_.CurrentPosition();
  if (count > static_cast<std::uint32_t>(INT_MAX) || !input_.Skip(static_cast<int>(count))) {
    TESK_LOG_ERROR(kLayerSetReaderLogTag, "Failed to skip a layer payload");
    return false;
  }
  size = count;
  tag_ = input_.ReadTag();
  return true;
}

}  // namespace quellan::decoder
