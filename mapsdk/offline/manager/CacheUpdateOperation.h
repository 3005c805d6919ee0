#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// The operations of the offline-regions manager that its start-up state can
/// refuse, one bit each, so that a refusal state is a mask of them.
/// Prefetching an area goes through kPrefetchMapRegions; repairing and
/// clearing the protected cache, the political view and linked-catalog
/// changes have no bit: they are never refused this way.
enum class CacheUpdateOperation : std::uint32_t {
  kGetMapRegions = 1,
  kPrefetchMapRegions = 2,
  kUpdateMapRegions = 4,
  kGetEstimatedUpdateSize = 8,
  kGetInstalledMapRegions = 16,
  kRemoveMapRegions = 32,
  kGetLinkedCatalogs = 64,
  kGetPendingUpdateParameters = 128,
};

/// The operation's name as refusal messages print it ("GetMapRegions" ...);
/// the empty text for a value that is not one of the bits above.
std::string CacheUpdateOperationName(CacheUpdateOperation operation);

}  // namespace tesk::quellan::datastore
