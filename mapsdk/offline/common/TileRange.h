#pragma once

#include <cstdint>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// The tiles of a geographic rectangle at one level, walked by index and
/// never held as a list. Rows and columns are inclusive; `column_max` is not
/// wrapped (a rectangle across the antimeridian ends past `columns`), and
/// TileAt folds a column back into [0, columns). A plain value.
///
/// Tile i has row row_min + i / n and column (column_min + i % n) % columns,
/// where n is the number of columns of the range: the range runs row by row.
struct TileRange {
  std::uint32_t level = 0;
  std::int32_t row_min = 0;
  std::int32_t row_max = -1;
  std::int32_t column_min = 0;
  std::int32_t column_max = -1;
  /// The number of columns at `level`: 2^level.
  std::int32_t columns = 1;

  /// The number of tiles; 0 when either span is empty.
  std::uint64_t Count() const {
    if (row_max < row_min || column_max < column_min) {
      return 0;
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(row_max) - row_min + 1) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(column_max) - column_min + 1);
  }

  /// Tile `index` (below Count()) in row-by-row order.
  geo::TileKey TileAt(std::uint64_t index) const {
    const auto width = static_cast<std::uint64_t>(static_cast<std::int64_t>(column_max) - column_min + 1);
    const auto row = static_cast<std::int64_t>(row_min) + static_cast<std::int64_t>(index / width);
    std::int64_t column = static_cast<std::int64_t>(column_min) + static_cast<std::int64_t>(index % width);
    if (columns > 0) {
      column %= columns;
    }
    return geo::TileKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column),
                        static_cast<std::int32_t>(level));
  }
};

}  // namespace tesk::quellan::datastore
