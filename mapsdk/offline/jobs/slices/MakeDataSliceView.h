#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "mapsdk/offline/common/CollectionView.h"
#include "mapsdk/offline/jobs/slices/PrefetchSlice.h"
#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// A view of the bundle roots that `slices` holds for one catalog and one
/// layer group (compared exactly, letter case included), slice after slice
/// in list order. The view reads the list in place: the list must outlive it
/// and must not change while ForEach runs.
std::unique_ptr<CollectionView<geo::TileKey>> MakeDataSliceView(const PrefetchSliceList& slices,
                                                                std::size_t catalog_handle, std::string layer_group);

}  // namespace tesk::quellan::datastore
