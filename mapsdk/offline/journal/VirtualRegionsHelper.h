#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tesk::quellan::datastore {

/// The id of a tile list (64-bit quad keys) as a virtual region: a
/// MurmurHash64A-style mix of the tiles in list order, shifted right by one,
/// so bit 63 is always clear. Pure; any thread.
std::uint64_t HashTileKeys(const std::vector<std::uint64_t>& tiles);

/// The registry of virtual regions: regions made from an arbitrary list of
/// tiles (an area a caller asks to prefetch) rather than taken from a
/// catalog's map packages. Each tile set gets a stable id with bit 63 set
/// (IsVirtualRegionId), computed from the sorted tiles without repeats, so
/// the order of the input and repeated tiles do not change it; the registry
/// keeps the tiles under that id while the process runs. Nothing is stored:
/// the journal keeps an installed virtual region's tiles.
///
/// Owned by the offline regions manager and shared with its jobs. Threads:
/// any; the registry has a mutex of its own, since the manager registers on
/// its callers' threads while jobs read on theirs. Failures are answered as
/// empty values and logged under the tag "VirtualRegionsHelper".
class VirtualRegionsHelper {
 public:
  using HashFunction = std::function<std::uint64_t(const std::vector<std::uint64_t>&)>;

  /// An empty registry whose ids come from HashTileKeys.
  VirtualRegionsHelper();
  /// An empty registry with another id function, so tests can force a
  /// collision.
  explicit VirtualRegionsHelper(HashFunction hash_function);
  virtual ~VirtualRegionsHelper();

  VirtualRegionsHelper(const VirtualRegionsHelper&) = delete;
  VirtualRegionsHelper& operator=(const VirtualRegionsHelper&) = delete;

  /// The id of the tile set, registering it when new; none for an empty list
  /// (a warning) or when the id is held by another tile set (an error line;
  /// the registry stays as it was).
  virtual std::optional<std::uint64_t> CreateVirtualRegion(const std::vector<std::uint64_t>& tiles);

  /// A registered id, and whether the call that answered it registered it.
  struct Creation {
    std::uint64_t id = 0;
    bool created = false;
  };
  /// As CreateVirtualRegion, also telling whether this call registered the
  /// tile set (false when it was registered already), so a caller can take
  /// back only what it added.
  std::optional<Creation> RegisterVirtualRegion(const std::vector<std::uint64_t>& tiles);

  /// Forgets the id; false when it was not registered.
  virtual bool RemoveVirtualRegion(std::uint64_t id);

  /// The registered tiles of the id, ascending without repeats; empty, with
  /// a warning, for an unknown id.
  virtual std::vector<std::uint64_t> GetVirtualRegionTiles(std::uint64_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> regions_;
  HashFunction hash_function_;
};

}  // namespace tesk::quellan::datastore
