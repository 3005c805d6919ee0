/*
 * Answers cache questions about partitions and tiles, and counts how often each tile is protected
 * across the catalog's layers. Most calls go straight to the layer's client, while catalog-wide
 * tile protection goes through protected_tiles_, guarded by state_lock_, and reaches the clients'
 * Release when a count runs out. CountDown and ReleaseInAllLayers take no lock themselves, so
 * their callers hold state_lock_ exclusively. CountedTiles does lock and must be called without
 * it.
 */
#include <algorithm>
#include <utility>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/KeyGenerator.h"

namespace tesk::quellan::datastore {
namespace {

// Keeps the error code, translated to the data store's terms, and drops the message.
client::ApiResponse<client::ApiNoResult, Error> ToDeleteAnswer(
    const client::ApiResponse<client::ApiNoResult, client::ApiError>& response) {
  if (response.IsSuccessful()) {
    return client::ApiNoResult{};
  }
  return ToDataStoreError(response.GetError().GetErrorCode());
}

}  // namespace

client::ApiResponse<client::ApiNoResult, Error> Catalog::DeletePartitionFromCache(const std::string& layer,
                                                                                  const std::string& partition_id) {
  // A named local, so that the tags last until the delete in the return statement has finished.
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  return ToDeleteAnswer(GetLayerClient(layer)->DeleteFromCache(partition_id));
}

client::ApiResponse<client::ApiNoResult, Error> Catalog::DeleteTileFromCache(const std::string& layer,
                                                                             const geo::TileKey& tile) {
  RequestTagScope tags(vkn_, GetVersion(), layer, tile);
  return ToDeleteAnswer(GetLayerClient(layer)->DeleteFromCache(tile));
}

bool Catalog::IsPartitionCached(const std::string& layer, const std::string& partition_id) {
  RequestTagScope tags(vkn_, GetVersion());
  tags.SetLayerGroup(layer);
  return GetLayerClient(layer)->IsCached(partition_id);
}

bool Catalog::IsTileCached(const std::string& layer, const geo::TileKey& tile) {
  RequestTagScope tags(vkn_, GetVersion(), layer, tile);
  return GetLayerClient(layer)->IsCached(tile, true);
}

// Partitions are not counted as tiles are: protect and release go directly to the layer's client,
// whose result is returned.
bool Catalog::ProtectPartitions(const std::string& layer, const std::vector<std::string>& partition_ids) {
  return GetLayerClient(layer)->Protect(partition_ids);
}

bool Catalog::ProtectPartition(const std::string& layer, const std::string& partition_id) {
  return GetLayerClient(layer)->Protect(std::vector<std::string>{partition_id});
}

bool Catalog::ReleasePartitions(const std::string& layer, const std::vector<std::string>& partition_ids) {
  return GetLayerClient(layer)->Release(partition_ids);
}

bool Catalog::ReleasePartition(const std::string& layer, const std::string& partition_id) {
  return GetLayerClient(layer)->Release(std::vector<std::string>{partition_id});
}

// Asks the cache itself, without a layer client. The key contains the current version, so after a
// version change the answer concerns the new version's record. Without a cache nothing can be
// protected.
bool Catalog::IsPartitionProtected(const std::string& layer, const std::string& partition_id) {
  if (!client_settings_.cache) {
    return false;
  }
  const std::string key = cache::KeyGenerator::CreatePartitionKey(vkn_.ToString(), layer, partition_id, GetVersion());
  return client_settings_.cache->IsProtected(key);
}

void Catalog::ProtectTiles(const std::vector<geo::TileKey>& tiles) {
  if (tiles.empty()) {
    return;
  }
  std::unique_lock<std::shared_mutex> lock(state_lock_);
  for (const auto& tile : tiles) {
    // Each occurrence counts: a list naming the same tile twice raises its count by 2 and needs
    // two releases.
    ++protected_tiles_[tile];
  }
  // Reaches the layers that have a client at this moment; the count stays as the record for the
  // others.
  for (auto& [layer, client] : layer_clients_) {
    client->Protect(tiles);
  }
}

// Filters the list down to tiles with a count, keeping order and duplicates. The lock ends with
// the return, so the result is a snapshot.
std::vector<geo::TileKey> Catalog::CountedTiles(const std::vector<geo::TileKey>& tiles) const {
  std::shared_lock<std::shared_mutex> lock(state_lock_);
  std::vector<geo::TileKey> counted;
  for (const auto& tile : tiles) {
    if (protected_tiles_.count(tile) != 0) {
      counted.push_back(tile);
    }
  }
  return counted;
}

void Catalog::ProtectLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force) {
  if (tiles.empty()) {
    return;
  }
  const std::vector<geo::TileKey> protect = force ? tiles : CountedTiles(tiles);
  if (!protect.empty()) {
    GetLayerClient(layer)->Protect(protect);
  }
}

// Returns the tiles whose count ran out. A tile counted 2 and listed once stays, with 1 left;
// listed twice, it is erased at the second occurrence and returned once. Further occurrences, like
// tiles never counted, are skipped, so a count never goes below zero in the map.
std::vector<geo::TileKey> Catalog::CountDown(const std::vector<geo::TileKey>& tiles) {
  std::vector<geo::TileKey> released;
  for (const auto& tile : tiles) {
    const auto found = protected_tiles_.find(tile);
    if (found == protected_tiles_.end()) {
      continue;
    }
    if (--found->second <= 0) {
      protected_tiles_.erase(found);
      released.push_back(tile);
    }
  }
  return released;
}

void Catalog::ReleaseInAllLayers(const std::vector<geo::TileKey>& tiles) {
  for (auto& [layer, client] : layer_clients_) {
    client->Release(tiles);
  }
}

void Catalog::ReleaseTiles(const std::vector<geo::TileKey>& tiles) {
  if (tiles.empty()) {
    return;
  }
  std::unique_lock<std::shared_mutex> lock(state_lock_);
  const std::vector<geo::TileKey> released = CountDown(tiles);
  if (!released.empty()) {
    ReleaseInAllLayers(released);
  }
}

void Catalog::ReleaseLayerTiles(const std::string& layer, const std::vector<geo::TileKey>& tiles, bool force) {
  if (tiles.empty()) {
    return;
  }
  // Force bypasses the counts and touches this one layer.
  if (force) {
    GetLayerClient(layer)->Release(tiles);
    return;
  }
  std::vector<geo::TileKey> released;
  bool layer_has_client = false;
  {
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    released = CountDown(tiles);
    if (released.empty()) {
      return;
    }
    // The count is the catalog's, not the layer's: once it is gone no other
    // release would ever reach the other layers, so release there too.
    ReleaseInAllLayers(released);
    layer_has_client = layer_clients_.count(layer) != 0;
  }
  // The loop under the lock could not reach a layer without a client, so it is served here,
  // through GetLayerClient and after the lock has been let go.
  if (!layer_has_client) {
    GetLayerClient(layer)->Release(released);
  }
}

void Catalog::ReleaseAllTiles() {
  std::unique_lock<std::shared_mutex> lock(state_lock_);
  if (protected_tiles_.empty()) {
    return;
  }
  // Each tile is listed once whatever its count, and the list has to be gathered before the map is
  // cleared.
  std::vector<geo::TileKey> tiles;
  tiles.reserve(protected_tiles_.size());
  for (const auto& [tile, count] : protected_tiles_) {
    tiles.push_back(tile);
  }
  ReleaseInAllLayers(tiles);
  protected_tiles_.clear();
}

}  // namespace tesk::quellan::datastore
