/*
 * Writes the header of a bundle into a byte vector owned by the caller. The header is
 * little-endian 32-bit words: flags, tile range count, then one column of start ids, an optional
 * one of lengths and one of layer set offsets. The constructor writes the first two words and
 * works out where the columns begin. Each setter then checks its index with CheckIndex and stores
 * one word through WriteWord. The vector is held by reference and is not resized here, so the
 * caller must size it first and keep it alive.
 */
#include "mapsdk/bundles/BundleHeaderAcessor.h"

#include <algorithm>

#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kBundleHeaderAcessorLogTag = "BundleHeaderAcessor";

void PutWord(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

BundleHeaderAcessor::BundleHeaderAcessor(std::vector<std::uint8_t>& bytes, std::uint32_t tile_range_count,
                                         bool has_lengths, std::uint8_t bundle_data)
    : flags_(static_cast<std::uint32_t>(bundle_data) * 2U + (has_lengths ? 1U : 0U)),
      tile_range_count_(tile_range_count),
      bytes_(bytes) {
  if (bytes_.size() >= 8) {
    PutWord(bytes_.data(), flags_);
    PutWord(bytes_.data() + 4, tile_range_count_);
  }
  // The floor of 16 bytes matters for a count of 0, where HeaderSize gives only 8.
  const std::size_t need = std::max<std::size_t>(HeaderSize(tile_range_count_, has_lengths), 16);
  if (bytes_.size() < need) {
    TESK_LOG_WARNING(kBundleHeaderAcessorLogTag, "Bundle data is too short, size=%zu, expected at least %zu bytes",
                     bytes_.size(), need);
    // Leaves the column offsets unset, which makes CheckIndex refuse later writes.
    return;
  }
  const std::size_t n = tile_range_count_;
  // With two ranges and lengths the columns start at 8, 16 and 24, and the header ends at 32.
  // Without lengths the offsets start at 16.
  start_ids_ = 8;
  lengths_ = 8 + 4 * n;
  layer_set_offsets_ = 8 + 4 * n + 4 * n * (has_lengths ? 1 : 0);
}

std::size_t BundleHeaderAcessor::HeaderSize(std::uint32_t tile_range_count, bool has_lengths) {
  return 8 + std::size_t{4} * tile_range_count * (2 + (has_lengths ? 1 : 0));
}

std::size_t BundleHeaderAcessor::HeaderSizeOf(const std::vector<std::uint8_t>& bytes) {
  // Too short for the smallest header, so the whole vector counts as header.
  if (bytes.size() < 16) {
    return bytes.size();
  }
  const std::uint32_t count = static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
                              static_cast<std::uint32_t>(bytes[6]) << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
  // Follows from the stored count alone, so the result can be larger than the vector.
  return HeaderSize(count, (bytes[0] & 1U) != 0);
}

std::uint32_t BundleHeaderAcessor::GetTileRangeCount() const { return bytes_.size() >= 8 ? tile_range_count_ : 0; }

bool BundleHeaderAcessor::CheckIndex(std::uint32_t tile_range_index) const {
  if (!start_ids_ || tile_range_count_ == 0) {
    TESK_LOG_WARNING(kBundleHeaderAcessorLogTag, "Failed to check index, bundle header is invalid");
    return false;
  }
  if (tile_range_index >= GetTileRangeCount()) {
    TESK_LOG_WARNING(kBundleHeaderAcessorLogTag, "Index is out of range, tile_range_index=%u, tile_range_count=%u",
                     tile_range_index, GetTileRangeCount());
    return false;
  }
  return true;
}

bool BundleHeaderAcessor::WriteWord(std::size_t offset, std::uint32_t value) {
  // Measured again on each write, because the caller may have changed the vector since
  // construction.
  const std::size_t header_size =
      std::min(bytes_.size(), HeaderSize(tile_range_count_, HasLengths()));
  // The first test keeps the subtraction from wrapping. In a 32-byte header, 28 is the last offset
  // accepted.
  if (offset > header_size || header_size - offset < 4) {
    TESK_LOG_ERROR(kBundleHeaderAcessorLogTag,
                   "Invalid offset, header data may be corrupted, offset=%zu, header_size=%zu", offset, header_size);
    return false;
  }
  PutWord(bytes_.data() + offset, value);
  return true;
}

bool BundleHeaderAcessor::SetTileRangeStartId(std::uint32_t tile_range_index, std::uint32_t start_id) {
  if (!CheckIndex(tile_range_index)) {
    return false;
  }
  return WriteWord(*start_ids_ + 4 * std::size_t{tile_range_index}, start_id);
}

bool BundleHeaderAcessor::SetTileRangeLength(std::uint32_t tile_range_index, std::uint32_t length) {
  if (!CheckIndex(tile_range_index)) {
    return false;
  }
  // Without lengths, lengths_ and layer_set_offsets_ are the same position, so a write here would
  // overwrite a layer set offset.
  if (!HasLengths()) {
    TESK_LOG_WARNING(kBundleHeaderAcessorLogTag, "Length flag is off");
    return false;
  }
  return WriteWord(*lengths_ + 4 * std::size_t{tile_range_index}, length);
}

bool BundleHeaderAcessor::SetTileRangeLayerSetsOffset(std::uint32_t tile_range_index, std::uint32_t offset) {
  if (!CheckIndex(tile_range_index)) {
    return false;
  }
  return WriteWord(*layer_set_offsets_ + 4 * std::size_t{tile_range_index}, offset);
}

}  // namespace quellan::decoder
