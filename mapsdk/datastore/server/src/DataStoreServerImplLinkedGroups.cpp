// Linked layer groups: when a tile of a master layer group loads, the tiles
// of its linked groups that cover it are fetched in the background, each
// tile at most once while its download is in flight.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

// Keeps linked layer groups loaded alongside their master. TriggerLinkedLayerGroups looks up the
// links under a shared lock, then for each linked group starts a configuration download and
// reserves the needed tiles in pending_linked_tiles_. DownloadLinkedTiles requests only the newly
// reserved tiles and gives them back when the answer arrives, so that a later trigger can ask for
// them again. The register and remove steps do not lock: their caller must hold the record's
// mutex. Outcomes are only logged, as no caller waits for them.
constexpr char kDataStoreServerImplLinkedGroupsLogTag[] = "DataStoreServer";
constexpr std::uint32_t kLinkedTilesPriority = 100;

/// The tiles a linked group needs around `tile`: the mapping's tiles, then
/// the tile itself.
std::vector<geo::TileKey> LinkedLayerGroupTiles(const LinkedLayerGroup& group, const geo::TileKey& tile) {
  std::vector<geo::TileKey> tiles;
  // The mapping is optional; without one the linked group needs just the tile itself. A mapping
  // that also returns the tile makes it appear twice here, which RegisterPendingLinkedTiles evens
  // out.
  if (group.tile_mapping) {
    tiles = group.tile_mapping(tile);
  }
  tiles.push_back(tile);
  return tiles;
}

// Only logs: the group's tile download neither waits for this result nor depends on it. A
// cancellation is logged at debug level, other errors as warnings.
void OnLinkedConfigurationDownloaded(CatalogHandle handle, const std::string& layer_group, Error error) {
  if (error == Error::kNone) {
    return;
  }
  if (error == Error::kRequestCancelled) {
    TESK_LOG_DEBUG(kDataStoreServerImplLinkedGroupsLogTag,
                   "Configuration prefetching for linked layer group canceled, catalog_handle=%zu, layer_group='%s'",
                   static_cast<std::size_t>(handle), layer_group.c_str());
    return;
  }
  TESK_LOG_WARNING(kDataStoreServerImplLinkedGroupsLogTag,
                   "Failed to prefetch configuration for linked layer group, catalog_handle=%zu, layer_group='%s', "
                   "error=%s",
                   static_cast<std::size_t>(handle), layer_group.c_str(), ErrorToString(error).c_str());
}

}  // namespace

// Reserves the tiles not yet in flight for this catalog and group, and returns just those; the
// caller then has to download them. With B in flight, the input C, B, C is sorted and reduced to
// B, C; the result is C, and the set becomes B, C. An empty result means that others are already
// fetching everything.
std::vector<geo::TileKey> DataStoreServerImpl::RegisterPendingLinkedTiles(PendingLinkedTiles& pending,
                                                                          std::vector<geo::TileKey> tiles,
                                                                          CatalogHandle handle,
                                                                          const std::string& layer_group) {
  // The order of steps matters: unique drops only neighbouring duplicates, and set_difference
  // needs both ranges sorted by the same order. A duplicate left in would come out as fresh twice.
  std::sort(tiles.begin(), tiles.end(), geo::TileKeyOrder());
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  // Creates an empty set the first time this catalog and group are seen.
  TileSet& in_flight = pending.tiles[handle][layer_group];
  std::vector<geo::TileKey> fresh;
  std::set_difference(tiles.begin(), tiles.end(), in_flight.begin(), in_flight.end(), std::back_inserter(fresh),
                      geo::TileKeyOrder());
  // Must follow the difference: inserted earlier, the tiles would all count as in flight and none
  // would be fetched.
  in_flight.insert(fresh.begin(), fresh.end());
  return fresh;
}

// Undoes a reservation. Erasing a tile that is not in the set does nothing, and a set that becomes
// empty stays in the map.
void DataStoreServerImpl::RemovePendingLinkedTiles(PendingLinkedTiles& pending, CatalogHandle handle,
                                                   const std::string& layer_group,
                                                   const std::vector<geo::TileKey>& tiles) {
  TileSet& in_flight = pending.tiles[handle][layer_group];
  for (const geo::TileKey& tile : tiles) {
    in_flight.erase(tile);
  }
}

void DataStoreServerImpl::DownloadLinkedTiles(CatalogHandle handle, PrefetchRequest request,
                                              client::CancellationContext context) {
  // Captures the manager and the request instead of the server, so the closure does not reach back
  // into this object when it runs.
  auto execute = [manager = catalog_manager_, handle, request](
                     client::CancellationContext download_context,
                     std::function<void(dataservice::read::PrefetchTilesResponse)> completion) {
    manager->Prefetch(handle, request, std::move(download_context), std::move(completion), nullptr);
  };
  // The record is shared, so a download that answers after the server is
  // gone still finds it.
  auto on_done = [pending = pending_linked_tiles_, handle, layer_group = request.layer_group,
                  tiles = request.tile_keys](dataservice::read::PrefetchTilesResponse answer) {
    // Success and failure differ only in the log line. The tiles are released below in both cases,
    // so a failed tile is tried again on the next trigger.
    if (answer.IsSuccessful()) {
      TESK_LOG_DEBUG(kDataStoreServerImplLinkedGroupsLogTag,
                     "Linked tiles downloaded, linked_layer_group='%s', catalog_handle=%zu", layer_group.c_str(),
                     static_cast<std::size_t>(handle));
    } else {
      const Error error = ToDataStoreError(answer.GetError().GetErrorCode());
      TESK_LOG_DEBUG(kDataStoreServerImplLinkedGroupsLogTag,
                     "Failed to download linked tiles, linked_layer_group='%s', catalog_handle=%zu, error=%s",
                     layer_group.c_str(), static_cast<std::size_t>(handle), ErrorToString(error).c_str());
    }
    // Taken only after logging, to keep the mutex for the removal alone. Handle, group and tiles
    // are the ones that were reserved, so other downloads' reservations stay untouched.
    std::lock_guard lock(pending->mutex);
    RemovePendingLinkedTiles(*pending, handle, layer_group, tiles);
  };
  pending_contexts_.Add(std::move(context), std::move(execute), std::move(on_done), client::OnlineIfNotFound);
}

void DataStoreServerImpl::TriggerLinkedLayerGroups(CatalogHandle handle, const std::string& master_layer_group,
                                                   const geo::TileKey& tile, client::CancellationContext context) {
  // Shared, so several triggers can read the links at once; it is held until this method returns,
  // and a writer waits that long.
  std::shared_lock lock(prefetch_group_lock_);
  const auto catalog = prefetch_groups_.find(handle);
  if (catalog == prefetch_groups_.end()) {
    TESK_LOG_DEBUG(kDataStoreServerImplLinkedGroupsLogTag,
                   "No linked layer groups found for catalog,  catalog_handle=%zu", static_cast<std::size_t>(handle));
    return;
  }
  const auto master = catalog->second.find(master_layer_group);
  if (master == catalog->second.end()) {
    TESK_LOG_DEBUG(kDataStoreServerImplLinkedGroupsLogTag,
                   "No linked layer groups found for master layer group, catalog_handle=%zu, master_layer_group=%s",
                   static_cast<std::size_t>(handle), master_layer_group.c_str());
    return;
  }
  const std::vector<LinkedLayerGroup> linked = master->second;
  const client::FetchOptions configuration_option = online_.load() ? client::OnlineIfNotFound : client::CacheOnly;
  // Gives each linked group a child context of its own, so cancelling the master's context reaches
  // them all.
  for (auto& [group, group_context] : MakeChildCancellationContexts(std::move(context), linked)) {
    RequestTagScope scope;
    scope.SetLayerGroup(group.name);
    scope.SetTile(tile);
    // Splits the group's context once more, as its configuration and its tiles are two separate
    // requests.
    auto [tiles_context, configuration_context] = LinkCancellationContext(group_context);
    // Started even when all the group's tiles turn out to be in flight already. The name is copied
    // into the callback because the answer may come after this loop has moved on.
    bundle_manager_->DownloadConfiguration(
        handle, group.name, configuration_option, configuration_context,
        [handle, name = group.name](Error error) { OnLinkedConfigurationDownloaded(handle, name, error); });

    PrefetchRequest request;
    request.layer_group = group.name;
    request.priority = kLinkedTilesPriority;
    {
      // Checking and reserving happen under one hold of the mutex, so two triggers for the same
      // tile cannot both get it as fresh. The group's tile mapping runs under it too, and so must
      // not take this mutex.
      std::lock_guard pending_lock(pending_linked_tiles_->mutex);
      request.tile_keys =
          RegisterPendingLinkedTiles(*pending_linked_tiles_, LinkedLayerGroupTiles(group, tile), handle, group.name);
    }
    // Started outside the record's mutex: a download refused at once
    // completes on this thread and takes that mutex itself.
    if (!request.tile_keys.empty()) {
      // Reached only with tiles to fetch: a second trigger for the same tile during the first
      // download gets an empty list and starts nothing.
      DownloadLinkedTiles(handle, std::move(request), tiles_context);
    }
  }
}

}  // namespace tesk::quellan::datastore
