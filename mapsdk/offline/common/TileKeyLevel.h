#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// The quad-tree level of a 64-bit quad key (the form of
/// `geo::TileKey::ToQuadKey64`): how many times the key can be moved one
/// level up (shifted right by 2 bits) while it is greater than 1. Keys 0 and 1
/// give level 0. Pure; any thread.
std::uint32_t TileKeyLevel(std::uint64_t quad_key);

}  // namespace tesk::quellan::datastore
