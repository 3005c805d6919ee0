/*
 * Gives a set of tiles a region id made from its hash and remembers the tiles under that id. Tiles
 * are sorted and stripped of duplicates first, so equal sets get equal ids whatever their order. A
 * mutex guards the map in all methods that touch it.
 */
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"

#include <algorithm>
#include <utility>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kVirtualRegionsHelperLogTag = "VirtualRegionsHelper";
constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kVirtualBit = 0x8000000000000000ULL;

}  // namespace

std::uint64_t HashTileKeys(const std::vector<std::uint64_t>& tiles) {
  std::uint64_t hash = 0;
  for (std::uint64_t key : tiles) {
    key *= kMultiplier;
    key ^= key >> 47;
    key *= kMultiplier;
    hash ^= key;
    hash *= kMultiplier;
    hash += 0xe6546b64ULL;
  }
  // The shift clears the top bit, which RegisterVirtualRegion then sets to mark the id as virtual.
  // The hash depends on the order of the keys, so callers must sort them.
  return hash >> 1;
}

VirtualRegionsHelper::VirtualRegionsHelper() : VirtualRegionsHelper(HashTileKeys) {}

VirtualRegionsHelper::VirtualRegionsHelper(HashFunction hash_function) : hash_function_(std::move(hash_function)) {}

VirtualRegionsHelper::~VirtualRegionsHelper() = default;

std::optional<std::uint64_t> VirtualRegionsHelper::CreateVirtualRegion(const std::vector<std::uint64_t>& tiles) {
  const std::optional<Creation> creation = RegisterVirtualRegion(tiles);
  if (!creation) {
    return std::nullopt;
  }
  return creation->id;
}

std::optional<VirtualRegionsHelper::Creation> VirtualRegionsHelper::RegisterVirtualRegion(
    const std::vector<std::uint64_t>& tiles) {
  if (tiles.empty()) {
    TESK_LOG_WARNING(kVirtualRegionsHelperLogTag, "Can't create virtual region without tiles");
    return std::nullopt;
  }
  std::vector<std::uint64_t> sorted = tiles;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // A hash of 5 becomes 0x8000000000000005.
  const std::uint64_t id = hash_function_(sorted) | kVirtualBit;
  const std::lock_guard lock(mutex_);
  // An id already present keeps its tiles. The same set again returns the same id with inserted
  // false, while a different set with that id is a collision and gets no id.
  const auto [found, inserted] = regions_.try_emplace(id, sorted);
  if (!inserted && found->second != sorted) {
    TESK_LOG_ERROR(kVirtualRegionsHelperLogTag,
                   "Already existing region id with different collection of tiles; generated_region_id=%llu",
                   static_cast<unsigned long long>(id));
    return std::nullopt;
  }
  return Creation{id, inserted};
}

bool VirtualRegionsHelper::RemoveVirtualRegion(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  return regions_.erase(id) != 0;
}

std::vector<std::uint64_t> VirtualRegionsHelper::GetVirtualRegionTiles(std::uint64_t id) {
  {
    // The tiles are copied out under the lock, which is released before the warning is logged.
    const std::lock_guard lock(mutex_);
    if (const auto found = regions_.find(id); found != regions_.end()) {
      return found->second;
    }
  }
  TESK_LOG_WARNING(kVirtualRegionsHelperLogTag, "Can't found virtual region id; virtual_region_id=%llu",
                   static_cast<unsigned long long>(id));
  return {};
}

}  // namespace tesk::quellan::datastore
