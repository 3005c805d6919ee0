#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// The server's name for one added catalog: a number from one process-wide
/// counter that every catalog manager shares, never reused. Handles are
/// plain values that any thread may copy and compare.
using CatalogHandle = std::uint64_t;

}  // namespace tesk::quellan::datastore
