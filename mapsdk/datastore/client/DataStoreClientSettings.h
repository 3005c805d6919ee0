#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// The settings of a data-store client: the capacity of each of its three
/// LRUs (results, errors and decoded tiles), in entries. 0 stores nothing.
struct DataStoreClientSettings {
  std::uint64_t cache_capacity = 64;
};

}  // namespace tesk::quellan::datastore
