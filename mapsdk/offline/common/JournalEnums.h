#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// Whether a region's data for one catalog is complete.
enum class RegionStatus : std::int32_t {
  kPending = 0,
  kInstalled = 1,
};

/// When an update of installed regions switches to the new version.
enum class CommitPolicy : std::int32_t {
  kOnFirstRegion = 0,
  kOnComplete = 1,
};

/// The metadata form that a prefetch used for a catalog.
enum class CatalogMetadataType : std::int32_t {
  kQuadTrees = 0,
  kPartitions = 1,
};

}  // namespace tesk::quellan::datastore
