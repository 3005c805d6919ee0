#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quellan::decoder {

/// Writes a bundle header in place into bytes that already have the
/// bundle's final size; never resizes them. A failed write changes nothing.
class BundleHeaderAcessor {
 public:
  /// Writes the flags word and the range count when the bytes hold 8; then
  /// checks that the whole header fits, after which the setters work.
  BundleHeaderAcessor(std::vector<std::uint8_t>& bytes, std::uint32_t tile_range_count, bool has_lengths,
                      std::uint8_t bundle_data);

  bool SetTileRangeStartId(std::uint32_t tile_range_index, std::uint32_t start_id);
  bool SetTileRangeLength(std::uint32_t tile_range_index, std::uint32_t length);
  bool SetTileRangeLayerSetsOffset(std::uint32_t tile_range_index, std::uint32_t offset);
  bool CheckIndex(std::uint32_t tile_range_index) const;
  std::uint32_t GetTileRangeCount() const;
  bool HasLengths() const { return (flags_ & 1U) != 0; }
  bool WriteWord(std::size_t offset, std::uint32_t value);

  /// 8 + 4N(2 + L).
  static std::size_t HeaderSize(std::uint32_t tile_range_count, bool has_lengths);
  /// The header size a bundle's first bytes announce; the byte count for
  /// fewer than 16 bytes. May exceed the bytes' size.
  static std::size_t HeaderSizeOf(const std::vector<std::uint8_t>& bytes);

 private:
  std::uint32_t flags_;
  std::uint32_t tile_range_count_;
  std::vector<std::uint8_t>& bytes_;
  std::optional<std::size_t> start_ids_;
  std::optional<std::size_t> lengths_;
  std::optional<std::size_t> layer_set_offsets_;
};

}  // namespace quellan::decoder
