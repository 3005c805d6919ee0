/*
 * Caches decoded tiles as one immutable vector per tile key and layer group, indexed by catalog
 * handle. Readers share that vector through a pointer, so an update builds a new one and swaps it
 * in. Lookups take the same exclusive mutex as writes, because a hit promotes its entry in the
 * cache.
 */
#include "mapsdk/datastore/client/DecodedTileLru.h"

#include <utility>

#include "platform/core/geo/TileKeyOrder.h"

namespace tesk::quellan::datastore {

// Ties on the tile key fall to the layer group; nothing else tells two keys apart.
bool DecodedTileLru::KeyOrder::operator()(const Key& a, const Key& b) const {
  const geo::TileKeyOrder tile_less;
  if (tile_less(a.tile_key, b.tile_key)) {
    return true;
  }
  if (tile_less(b.tile_key, a.tile_key)) {
    return false;
  }
  return a.layer_group < b.layer_group;
}

DecodedTileLru::DecodedTileLru(std::uint64_t capacity) : cache_(capacity) {}

std::shared_ptr<const DecodedTileLru::Tiles> DecodedTileLru::GetTiles(const TileRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = cache_.Find(MakeKey(request));
  if (found == cache_.end()) {
    return nullptr;
  }
  return cache_.Promote(found).value();
}

void DecodedTileLru::StoreTiles(const TileRequest& request, const Tiles& tiles) {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.Insert(MakeKey(request), std::make_shared<const Tiles>(tiles));
}

void DecodedTileLru::ReplaceTiles(const TileRequest& request, const Tiles& tiles) {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.InsertOrAssign(MakeKey(request), std::make_shared<const Tiles>(tiles));
}

void DecodedTileLru::PutTile(std::size_t handle, const TileRequest& request,
                             const ::quellan::decoder::QuellanTile& tile) {
  std::lock_guard<std::mutex> lock(mutex_);
  Key key = MakeKey(request);
  const auto found = cache_.Find(key);
  if (found == cache_.end()) {
    // With handle 2, positions 0 and 1 get empty tiles and the new one lands at index 2.
    Tiles tiles(handle);
    tiles.push_back(tile);
    cache_.Insert(std::move(key), std::make_shared<const Tiles>(std::move(tiles)));
    return;
  }
  // Works on a copy, since callers of GetTiles may still be reading the stored vector.
  Tiles tiles = *found.value();
  if (handle < tiles.size()) {
    tiles[handle].MergeMissingLayers(tile);
  } else {
    // A vector of size 1 grows to 3 for handle 3, so that push_back fills exactly index 3.
    tiles.resize(handle);
    tiles.push_back(tile);
  }
  cache_.InsertOrAssign(std::move(key), std::make_shared<const Tiles>(std::move(tiles)));
}

void DecodedTileLru::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.Clear();
}

std::size_t DecodedTileLru::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cache_.Size();
}

}  // namespace tesk::quellan::datastore
