#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// One portion of a prefetch: bundle roots of one leaf region in one layer
/// group of one catalog, which a job fetches as a unit. The layer group text
/// is shared by every slice built in one call. `tiles` holds the roots in
/// descending order (level, then row, then column).
///
/// `first` is true on the first slice built for a leaf region over all its
/// layer groups. Slices are pushed at the front of their list, so that slice
/// is the last one of the leaf that a job takes: it marks the leaf's end.
///
/// A plain value owned by its list; no lock.
struct PrefetchSlice {
  /// All bits set when the slices belong to no catalog (the size estimate).
  std::size_t catalog_handle = 0;
  std::shared_ptr<const std::string> layer_group;
  std::uint64_t region_id = 0;
  std::forward_list<geo::TileKey> tiles;
  bool first = false;
};

/// Slices are always pushed at the front; see PrefetchSlice.
using PrefetchSliceList = std::forward_list<PrefetchSlice>;

}  // namespace tesk::quellan::datastore
