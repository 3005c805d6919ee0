#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tesk::geo {

/// Names one tile of the quad tree by row, column and level. At level n there
/// are 2^n rows and 2^n columns. The 64-bit quad key and its decimal text (the
/// tile id) are the forms in which tiles travel through the system.
class TileKey {
 public:
  /// The invalid key: row 0, column 0, level 32.
  constexpr TileKey() = default;
  constexpr TileKey(std::uint32_t row, std::uint32_t column, std::int32_t level)
      : row_(row), column_(column), level_(level) {}

  static constexpr std::int32_t kInvalidLevel = 32;

  constexpr std::uint32_t Row() const { return row_; }
  constexpr std::uint32_t Column() const { return column_; }
  constexpr std::int32_t Level() const { return level_; }

  /// Level below 32 (negative levels are invalid) and row and column inside it.
  bool IsValid() const;

  /// Row and column bits interleaved (column bits even, row bits odd) plus a
  /// marker bit at 2 * level.
  std::uint64_t ToQuadKey64() const;
  static TileKey FromQuadKey64(std::uint64_t quad_key);

  /// The quad key in decimal.
  std::string ToTileId() const;
  /// Reads the leading decimal digits of `tile_id` (leading blanks skipped,
  /// text behind the digits ignored). A text with no digits, a minus sign or a
  /// number beyond 64 bits gives the invalid key, as the empty text does.
  static TileKey FromTileId(const std::string& tile_id);

  /// The key one level up; the invalid key at level 0.
  TileKey Parent() const;
  TileKey ChangedLevelBy(std::int32_t delta) const;
  TileKey ChangedLevelTo(std::int32_t level) const;
  /// Child 0 to 3: (2r, 2c), (2r, 2c+1), (2r+1, 2c), (2r+1, 2c+1).
  TileKey GetChild(std::uint8_t index) const;

  /// True when this key lies strictly below `other`, at any depth.
  bool IsChildOf(const TileKey& other) const;
  bool IsParentOf(const TileKey& other) const { return other.IsChildOf(*this); }

  /// This tile's position below its ancestor `delta` levels up, as a quad key
  /// relative to that ancestor.
  std::uint64_t GetSubQuadKey64(std::int32_t delta) const;
  /// The tile that the relative quad key `sub_quad_key` names below this one.
  TileKey AddedSubQuadKey64(std::uint64_t sub_quad_key) const;
  /// The same, with the relative key given as a decimal tile id.
  TileKey AddedSubTileId(const std::string& sub_tile_id) const;

  friend constexpr bool operator==(const TileKey& a, const TileKey& b) {
    return a.level_ == b.level_ && a.row_ == b.row_ && a.column_ == b.column_;
  }
  friend constexpr bool operator!=(const TileKey& a, const TileKey& b) { return !(a == b); }

 private:
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  std::int32_t level_ = kInvalidLevel;
};

/// The low 2 * delta bits of `quad_key` plus the marker bit at 2 * delta.
std::uint64_t QuadKey64SubKey(std::uint64_t quad_key, std::int32_t delta);

}  // namespace tesk::geo

template <>
struct std::hash<tesk::geo::TileKey> {
  std::size_t operator()(const tesk::geo::TileKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.ToQuadKey64());
  }
};
