#pragma once

#include <cstdint>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/manager/CacheUpdateOperation.h"

namespace tesk::quellan::datastore {

/// Why the offline-regions manager refuses some of its operations: the
/// error it answers them with and the mask of CacheUpdateOperation bits it
/// refuses. Three states occur: clear {kNone, 0}; protected cache corrupted
/// {kProtectedCacheCorrupted, 255}, every operation; an update pending
/// {kPendingUpdate, 2 or 34}, prefetching (and removing when the journal
/// backup names no update). A plain value.
struct InitStatus {
  static constexpr std::uint32_t kAllOperations = 255;

  Error error = Error::kNone;
  std::uint32_t blocked_operations = 0;

  /// Whether the status refuses `operation`.
  bool Blocks(CacheUpdateOperation operation) const {
    return error != Error::kNone && (blocked_operations & static_cast<std::uint32_t>(operation)) != 0;
  }
};

}  // namespace tesk::quellan::datastore
