#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"

namespace tesk::quellan::datastore {

// Interim body until the parallel prefetch lands: every bundle goes through
// the plain prefetch.
void UlvoCatalog::ParallelPrefetch(std::vector<geo::TileKey> bundles_with_patches,
                                   std::vector<geo::TileKey> non_patchable_bundles,
                                   std::vector<geo::TileKey> patch_candidates, const std::string& layer_group,
                                   std::uint32_t priority, Callback<dataservice::read::PrefetchTilesResponse> callback,
                                   Callback<dataservice::read::PrefetchStatus> status_callback,
                                   client::CancellationContext context) {
  PrefetchRequest request;
  request.tile_keys = std::move(bundles_with_patches);
  request.tile_keys.insert(request.tile_keys.end(), non_patchable_bundles.begin(), non_patchable_bundles.end());
  request.tile_keys.insert(request.tile_keys.end(), patch_candidates.begin(), patch_candidates.end());
  request.layer_group = layer_group;
  request.priority = priority;
  PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
}

}  // namespace tesk::quellan::datastore
