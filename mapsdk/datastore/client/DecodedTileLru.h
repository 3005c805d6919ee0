#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::quellan::datastore {

/// The client's decoded tiles of the whole-tile loads: for a tile and a
/// layer group, one QuellanTile per client catalog handle (empty tiles where
/// a catalog has none). A stored vector is never changed: every change
/// stores a new one, so readers use the shared vectors they got without a
/// lock, and a vector that leaves the LRU stays valid for them.
///
/// Capacity in entries, each costing 1; 0 stores nothing. Thread-safe: one
/// mutex serialises every operation, lookups included (they reorder).
class DecodedTileLru {
 public:
  using Tiles = std::vector<::quellan::decoder::QuellanTile>;

  explicit DecodedTileLru(std::uint64_t capacity);

  /// The tiles of (tile key, layer group), refreshed as most recently used;
  /// null when absent.
  std::shared_ptr<const Tiles> GetTiles(const TileRequest& request);
  /// Stores a copy unless the key is present (the stored vector wins).
  void StoreTiles(const TileRequest& request, const Tiles& tiles);
  /// Stores a copy, replacing a stored vector.
  void ReplaceTiles(const TileRequest& request, const Tiles& tiles);
  /// Places one catalog's tile: on an absent key a vector of `handle` empty
  /// tiles and this one; on a present key a copy where this tile fills what
  /// the catalog's tile lacks (or is appended after empty tiles).
  void PutTile(std::size_t handle, const TileRequest& request, const ::quellan::decoder::QuellanTile& tile);
  void Clear();
  std::size_t Size() const;

 private:
  struct Key {
    geo::TileKey tile_key;
    std::string layer_group;
  };
  struct KeyOrder {
    bool operator()(const Key& a, const Key& b) const;
  };
  using Cache = utils::LruCache<Key, std::shared_ptr<const Tiles>, utils::CacheCost<std::shared_ptr<const Tiles>>,
                                KeyOrder>;

  static Key MakeKey(const TileRequest& request) { return Key{request.tile_key, request.layer_group}; }

  mutable std::mutex mutex_;
  Cache cache_;
};

}  // namespace tesk::quellan::datastore
