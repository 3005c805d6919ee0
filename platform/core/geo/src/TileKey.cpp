#include "platform/core/geo/TileKey.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>

namespace tesk::geo {
namespace {

// Spreads the 8 bits of a byte onto the even bit positions of 16 bits.
constexpr std::array<std::uint16_t, 256> MakeSpreadTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t spread = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (byte & (1u << bit)) {
        spread = static_cast<std::uint16_t>(spread | (1u << (2 * bit)));
      }
    }
    table[byte] = spread;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kSpread = MakeSpreadTable();

std::uint64_t Spread32(std::uint32_t value) {
  std::uint64_t result = 0;
  for (unsigned byte = 0; byte < 4; ++byte) {
    result |= static_cast<std::uint64_t>(kSpread[(value >> (8 * byte)) & 0xFFu]) << (16 * byte);
  }
  return result;
}

// Shift counts taken modulo 64 and 32, so any level is a defined shift.
unsigned MarkerShift(std::int64_t level) { return static_cast<unsigned>(static_cast<std::uint64_t>(level) * 2u) & 63u; }
unsigned RowShift(std::int64_t delta) { return static_cast<unsigned>(static_cast<std::uint64_t>(delta)) & 31u; }

std::int32_t ToLevel(std::int64_t level) { return static_cast<std::int32_t>(level); }

}  // namespace

bool TileKey::IsValid() const {
  if (static_cast<std::uint32_t>(level_) >= 32u) {
    return false;
  }
  const std::uint64_t size = std::uint64_t{1} << level_;
  return row_ < size && column_ < size;
}

std::uint64_t TileKey::ToQuadKey64() const {
  return Spread32(column_) | (Spread32(row_) << 1) | (std::uint64_t{1} << MarkerShift(level_));
}

TileKey TileKey::FromQuadKey64(std::uint64_t quad_key) {
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::int32_t level = 0;
  // 64 bits hold at most 32 pairs, so `level` stays below 32 inside the loop.
  while (quad_key > 1) {
    column |= static_cast<std::uint32_t>(quad_key & 1u) << level;
    row |= static_cast<std::uint32_t>((quad_key >> 1) & 1u) << level;
    quad_key >>= 2;
    ++level;
  }
  return TileKey(row, column, level);
}

std::string TileKey::ToTileId() const { return std::to_string(ToQuadKey64()); }

TileKey TileKey::FromTileId(const std::string& tile_id) {
  std::size_t begin = 0;
  while (begin < tile_id.size() && std::isspace(static_cast<unsigned char>(tile_id[begin]))) {
    ++begin;
  }
  if (begin < tile_id.size() && tile_id[begin] == '+') {
    ++begin;
  }
  // A minus sign (which would wrap), no digits at all, or a number beyond 64
  // bits names no tile: such a text gets the invalid key, never another tile.
  std::uint64_t quad_key = 0;
  const char* first = tile_id.data() + begin;
  const auto [end, error] = std::from_chars(first, tile_id.data() + tile_id.size(), quad_key);
  if (error != std::errc() || end == first) {
    return TileKey();
  }
  return FromQuadKey64(quad_key);
}

TileKey TileKey::Parent() const {
  if (level_ == 0) {
    return TileKey();
  }
  return TileKey(row_ >> 1, column_ >> 1, ToLevel(std::int64_t{level_} - 1));
}

TileKey TileKey::ChangedLevelBy(std::int32_t delta) const {
  if (delta == 0) {
    return *this;
  }
  if (delta > 0) {
    const unsigned shift = RowShift(delta);
    return TileKey(row_ << shift, column_ << shift, ToLevel(std::int64_t{level_} + delta));
  }
  const unsigned shift = RowShift(-std::int64_t{delta});
  const std::int64_t level = std::int64_t{level_} + delta;
  return TileKey(row_ >> shift, column_ >> shift, ToLevel(level < 0 ? 0 : level));
}

TileKey TileKey::ChangedLevelTo(std::int32_t level) const {
  return ChangedLevelBy(ToLevel(std::int64_t{level} - level_));
}

TileKey TileKey::GetChild(std::uint8_t index) const {
  const TileKey child = ChangedLevelBy(1);
  return TileKey(child.row_ | (index >> 1u), child.column_ | (index & 1u), child.level_);
}

bool TileKey::IsChildOf(const TileKey& other) const {
  if (static_cast<std::uint32_t>(level_) <= static_cast<std::uint32_t>(other.level_)) {
    return false;
  }
  return ChangedLevelTo(other.level_) == other;
}

std::uint64_t TileKey::GetSubQuadKey64(std::int32_t delta) const { return QuadKey64SubKey(ToQuadKey64(), delta); }

TileKey TileKey::AddedSubQuadKey64(std::uint64_t sub_quad_key) const {
  std::uint64_t quad_key = ToQuadKey64();
  std::uint64_t marker = 1;
  // `marker <= s / 4` is `s >= 4 * marker` without the overflow of 4 * marker,
  // which would never end the loop for a relative key of 2^62 or more.
  while (marker <= sub_quad_key / 4) {
    marker *= 4;
    quad_key *= 4;
  }
  return FromQuadKey64(quad_key | (sub_quad_key & (marker - 1)));
}

TileKey TileKey::AddedSubTileId(const std::string& sub_tile_id) const {
  const TileKey relative = FromTileId(sub_tile_id);
  const TileKey base = ChangedLevelBy(relative.level_);
  return TileKey(base.row_ + relative.row_, base.column_ + relative.column_, base.level_);
}

std::uint64_t QuadKey64SubKey(std::uint64_t quad_key, std::int32_t delta) {
  const std::uint64_t marker = std::uint64_t{1} << MarkerShift(delta);
  return marker | (quad_key & (marker - 1));
}

}  // namespace tesk::geo
