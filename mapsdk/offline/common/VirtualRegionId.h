#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// A region id with the top bit (bit 63) set names a virtual region: one
/// made from a list of tiles rather than taken from a catalog's map
/// packages. Pure; any thread.
constexpr bool IsVirtualRegionId(std::uint64_t region_id) { return (region_id >> 63) != 0; }

}  // namespace tesk::quellan::datastore
