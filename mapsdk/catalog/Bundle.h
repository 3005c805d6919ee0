#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// One row of a layer group's bundle table: the bundle named by the quad key
/// of its root tile (`geo::TileKey::ToQuadKey64`), its size and its compressed
/// size in bytes. A plain record copied by value. The all-zero record stands
/// for "no bundle"; a real root is never 0, since every quad key carries its
/// marker bit.
struct Bundle {
  std::uint64_t root_tile_id = 0;
  std::uint32_t size = 0;
  std::uint32_t compressed_size = 0;

  friend bool operator==(const Bundle&, const Bundle&) = default;
};

}  // namespace tesk::quellan::datastore
