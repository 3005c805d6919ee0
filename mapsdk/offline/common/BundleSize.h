#pragma once

#include <cstdint>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// One bundle counted into a size: its size and compressed size in bytes
/// (an update-size computation may keep a patch size in `compressed_size`)
/// and its root tile. A plain value.
struct BundleSize {
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  geo::TileKey root;

  friend bool operator==(const BundleSize&, const BundleSize&) = default;
};

}  // namespace tesk::quellan::datastore
