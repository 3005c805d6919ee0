// Tile protection and release, and the release of a catalog reference.
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "platform/core/geo/EquirectangularProjection.h"
#include "platform/core/geo/HalfQuadTreeSubdivisionScheme.h"
#include "platform/core/geo/TileKeyUtils.h"
#include "platform/core/geo/TilingScheme.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

// Turns a protection request into a plain list of tile keys and hands it to the catalog manager.
// Protect works on one catalog version, while Release serves one version, every open version of a
// catalog or no named catalog at all; both report trouble only in the log. ReleaseCatalog gives
// back a reference and, with the last one gone, clears the server's records and ends the catalog's
// requests on the pool. Here catalogs_ is read under a shared catalog_lock_ and changed under an
// exclusive one.
constexpr char kDataStoreServerImplProtectionLogTag[] = "DataStoreServer";
constexpr std::uint32_t kReleasePriority = 500;
constexpr std::uint32_t kDeepestLevel = 31;
/// Beyond this many area tiles a request is refused: the list is built in
/// memory, and an area tiled down to the deepest levels names billions.
constexpr std::size_t kMaxAreaTiles = std::size_t{1} << 22;

/// Whether the request's area names tiles: not empty and with corners that
/// have values.
bool HasArea(const TileProtectionRequest& request) {
  return !request.area.IsEmpty() && request.area.SouthWest().IsValid() && request.area.NorthEast().IsValid();
}

/// An empty area with no tiles names nothing; an area tiled below the
/// deepest level would never end.
bool IsValidRequest(const TileProtectionRequest& request) {
  if (request.area.IsEmpty() && request.tile_keys.empty()) {
    return false;
  }
  // The level matters only where an area is tiled: a request that just lists tiles passes with any
  // max_level. Level 31 itself is allowed.
  return !HasArea(request) || request.max_level <= kDeepestLevel;
}

/// The tiles of the area at every level up to max_level, and the listed
/// tiles, each once; none when the area would name too many tiles.
std::optional<std::vector<geo::TileKey>> ProtectionTiles(const TileProtectionRequest& request) {
  // A set, because a listed tile may also lie in the area at one of its levels and must come out
  // once.
  std::unordered_set<geo::TileKey> tiles;
  if (HasArea(request)) {
    const geo::TilingScheme<geo::HalfQuadTreeSubdivisionScheme, geo::EquirectangularProjection> scheme;
    std::size_t level_count = 0;
    for (std::uint32_t level = 0; level <= request.max_level; ++level) {
      // A tile has at most four children, so the next level names at most
      // four times this one's tiles.
      if (tiles.size() + 4 * level_count > kMaxAreaTiles) {
        // Refused before the next list is built. With 1,200,000 tiles so far, 900,000 of them at
        // the last level, the bound is 1,200,000 + 3,600,000 = 4,800,000, above the limit of
        // 4,194,304, even if the next level would really have named fewer.
        return std::nullopt;
      }
      const std::vector<geo::TileKey> keys = geo::TileKeyUtils::GeoRectangleToTileKeys(scheme, request.area, level);
      level_count = keys.size();
      tiles.insert(keys.begin(), keys.end());
      // The real count is checked too. Listed tiles go in after the loop, so the limit bounds the
      // area's tiles only.
      if (tiles.size() > kMaxAreaTiles) {
        return std::nullopt;
      }
    }
  }
  tiles.insert(request.tile_keys.begin(), request.tile_keys.end());
  return std::vector<geo::TileKey>(tiles.begin(), tiles.end());
}

std::string RequestText(const TileProtectionRequest& request) {
  std::ostringstream text;
  text << request;
  return text.str();
}

}  // namespace

void DataStoreServerImpl::Protect(const std::string& vkn, const TileProtectionRequest& request) {
  RequestTagScope scope("Protect", client::VKN(vkn), request.layer_group);
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplProtectionLogTag,
                   "Failed to protect tiles, the server is not initialized, vkn='%s', request=%s", vkn.c_str(),
                   RequestText(request).c_str());
    return;
  }
  if (!IsValidRequest(request)) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to protect the tiles, request is not valid, vkn='%s', request=%s", vkn.c_str(),
                     RequestText(request).c_str());
    return;
  }
  // Protect needs one exact version, unlike Release, which goes through all open versions when
  // none is given.
  if (!request.version) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to protect the tiles, catalog version is not set, vkn='%s', request=%s", vkn.c_str(),
                     RequestText(request).c_str());
    return;
  }
  // The false asks for no additional reference, so nothing has to be given back through
  // ReleaseCatalog afterwards.
  const std::optional<CatalogHandle> handle = catalog_manager_->FindCatalog(vkn, request.version, false);
  if (!handle) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to protect the tiles, catalog is not found, vkn='%s', request=%s", vkn.c_str(),
                     RequestText(request).c_str());
    return;
  }
  // Built only once the catalog is known, since the list can run to millions of keys.
  const std::optional<std::vector<geo::TileKey>> tiles = ProtectionTiles(request);
  if (!tiles) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to protect the tiles, request is not valid, vkn='%s', request=%s", vkn.c_str(),
                     RequestText(request).c_str());
    return;
  }
  catalog_manager_->Protect(*handle, request.layer_group, *tiles, true);
}

void DataStoreServerImpl::Release(const std::string& vkn, const TileProtectionRequest& request) {
  RequestTagScope scope("Release", client::VKN(vkn), request.layer_group);
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplProtectionLogTag,
                   "Failed to release tiles, the server is not initialized, vkn='%s', request=%s", vkn.c_str(),
                   RequestText(request).c_str());
    return;
  }
  const std::optional<std::vector<geo::TileKey>> tiles =
      IsValidRequest(request) ? ProtectionTiles(request) : std::nullopt;
  if (!tiles) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to release the tiles, request is not valid, vkn='%s', request=%s", vkn.c_str(),
                     RequestText(request).c_str());
    return;
  }
  // An empty vkn is no error here: the tiles are released without naming a catalog, and the
  // request's layer group and version play no part.
  if (vkn.empty()) {
    catalog_manager_->ReleaseTiles(*tiles);
    return;
  }
  if (request.version) {
    if (const std::optional<CatalogHandle> handle = catalog_manager_->FindCatalog(vkn, request.version, false)) {
      catalog_manager_->Release(*handle, request.layer_group, *tiles);
      return;
    }
  } else {
    bool found = false;
    {
      // Held for the whole walk, because ReleaseCatalog erases from catalogs_ under the exclusive
      // lock and could invalidate the iterator.
      std::shared_lock lock(catalog_lock_);
      // Keys sort by vkn and then version, so the lowest possible version lands on the first entry
      // of this vkn. With keys (a, 3), (b, 5), (b, 9) and (c, 1), a release for b starts at (b,
      // 5), takes (b, 9) too and stops at (c, 1).
      for (auto entry = catalogs_.lower_bound(CatalogKey(vkn, INT64_MIN));
           entry != catalogs_.end() && entry->first.first == vkn; ++entry) {
        catalog_manager_->Release(entry->second, request.layer_group, *tiles);
        found = true;
      }
    }
    if (found) {
      return;
    }
  }
  TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                   "Failed to release the tiles, catalog is not found, vkn='%s', request=%s", vkn.c_str(),
                   RequestText(request).c_str());
}

void DataStoreServerImpl::Release() {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplProtectionLogTag, "Failed to release, the server is not initialized");
    return;
  }
  catalog_manager_->ReleaseAllTiles();
}

Error DataStoreServerImpl::ReleaseCatalog(CatalogHandle handle) {
  RequestTagScope scope("ReleaseCatalog");
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplProtectionLogTag,
                   "Failed to release catalog, the server is not initialized, catalog_handle=%zu",
                   static_cast<std::size_t>(handle));
    return Error::kPreconditionFailed;
  }
  // The reference is dropped and the entries are erased under one exclusive lock, so GetCatalogs
  // cannot list a handle between the two steps.
  std::unique_lock lock(catalog_lock_);
  CatalogManager::RemoveReferenceResponse removed = catalog_manager_->RemoveReference(handle);
  if (!removed.IsSuccessful()) {
    TESK_LOG_WARNING(kDataStoreServerImplProtectionLogTag,
                     "Failed to release catalog from CatalogManager, catalog_handle=%zu, error=%s",
                     static_cast<std::size_t>(handle), ErrorToString(removed.GetError()).c_str());
    return removed.GetError();
  }
  // With two references before the call, one is left and the catalog stays open; the records go
  // only with the last. The count is read before MoveResult below takes the response apart.
  if (removed.GetResult().count == 0) {
    cache_update_manager_->ReleaseCatalog(handle);
    std::erase_if(catalogs_, [handle](const auto& entry) { return entry.second == handle; });
    if (std::shared_ptr<Catalog> catalog = removed.MoveResult().catalog) {
      // The wait for the catalog's requests runs on the pool, not on the
      // caller's thread.
      ScheduleTask(
          scheduler_, pending_requests_, [catalog = std::move(catalog)] { catalog->CancelPendingRequestsAndWait(); },
          kReleasePriority);
    }
  }
  // Taken while catalog_lock_ is still held; code that needs both has to lock them in this order
  // to avoid a deadlock.
  std::lock_guard pending_lock(pending_linked_tiles_->mutex);
  pending_linked_tiles_->tiles.erase(handle);
  return Error::kNone;
}

}  // namespace tesk::quellan::datastore
