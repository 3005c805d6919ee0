#pragma once

#include <cstdint>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/MapPackageConfiguration.pb.h"

namespace tesk::quellan::datastore {

/// Which regions of a newer map package stand for a set of installed
/// regions. Regions form a forest in the map package configuration (each
/// has an id, a parent id, 0 for a root, and the ids it had in earlier
/// versions). The selection takes every region whose id, or one of whose
/// earlier ids, is requested; then every parent whose children are all
/// selected (repeatedly, so grandparents too); then every descendant of a
/// selected region, generation by generation.
///
/// Pure functions over their arguments, on the calling thread. The
/// configuration comes from outside: parent links may form cycles and ids may
/// repeat, and every walk still ends, in time linear in the regions up to
/// logarithmic factors. A selection holds pointers into the configuration,
/// which must outlive it.

using MapPackageRegion = com::varnok::platform::schema::quellan::v1::configuration::Region;
using MapPackageConfigurationMessage =
    com::varnok::platform::schema::quellan::v1::configuration::MapPackageConfiguration;
/// Selected regions, in the order they were selected.
using RegionSelection = std::vector<const MapPackageRegion*>;

/// The ids of the selected regions in selection order: the requested ones
/// (by current or earlier id, in configuration order), the parents they
/// complete, then the descendants; without the excluded ids, which still
/// take part in the selection.
std::vector<std::uint64_t> SelectRequestedRegions(const MapPackageConfigurationMessage& configuration,
                                                  const std::vector<std::uint64_t>& requested_ids,
                                                  const std::vector<std::uint64_t>& excluded_ids);

/// Appends, smallest parent id first, each region all of whose children
/// (by parent id, in the whole configuration) are selected, until the
/// smallest such parent id names no region.
void AddCompletedParents(const MapPackageConfigurationMessage& configuration, RegionSelection& selection);

/// Appends every descendant of the selected regions that is not selected,
/// one generation after another, in configuration order within one.
void AddDescendantRegions(const MapPackageConfigurationMessage& configuration, RegionSelection& selection);

}  // namespace tesk::quellan::datastore
