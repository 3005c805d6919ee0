#include "mapsdk/offline/jobs/slices/PrefetchSliceQueue.h"

#include <algorithm>

namespace tesk::quellan::datastore {

std::optional<std::reference_wrapper<PrefetchSlice>> PrefetchSliceQueue::TakeNext() {
  if (pending_.empty()) {
    return std::nullopt;
  }
  // Relinking keeps the node, so references to it stay valid.
  taken_.splice_after(taken_.before_begin(), pending_, pending_.before_begin());
  return std::ref(taken_.front());
}

bool PrefetchSliceQueue::HasCatalog(std::size_t catalog_handle) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const PrefetchSlice& slice) { return slice.catalog_handle == catalog_handle; });
}

}  // namespace tesk::quellan::datastore
