#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/ResourcePayloadData.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::quellan::datastore {

/// A small in-memory cache of asset payloads (files taken out of file
/// layers), bounded by a byte limit fixed at construction and evicting the
/// least recently used entries. Nothing is written to disk, and entries
/// leave only by eviction.
///
/// An entry costs the byte length of its data; a payload longer than the
/// limit is not stored. A second Put under a present key keeps the first
/// bytes. Keys come from CreateKey: the catalog's resource name and current
/// version, the layer and file name as requested, and the resource id, so
/// assets of another version, layer or file never share an entry.
///
/// Threads: any; one mutex guards every operation, eviction included.
/// Payloads are handed out shared and immutable, so a reader keeps its bytes
/// after the entry has been evicted.
class AssetsCache {
 public:
  struct InternalPayload {
    std::string resource_id;
    std::vector<std::uint8_t> data;
  };
  using Payload = std::shared_ptr<const InternalPayload>;

  explicit AssetsCache(std::uint64_t byte_limit);

  AssetsCache(const AssetsCache&) = delete;
  AssetsCache& operator=(const AssetsCache&) = delete;

  /// "<resource name>::<version>::" then the layer and the file name, each
  /// prefixed with its length and ':', then "::" and the resource id. Reads
  /// the catalog's version at the moment of the call (-1 without one); takes
  /// no lock of the cache.
  static std::string CreateKey(const Catalog& catalog, const std::string& layer, const std::string& file_name,
                               const std::string& resource_id);

  /// The payload under `key`, made the most recently used; null on a miss.
  Payload Get(const std::string& key);
  /// Stores a copy of the payload's id and bytes, unless its size passes the
  /// limit or the key is present (that entry is only made most recent). A
  /// payload without bytes but with a size is refused.
  void Put(const std::string& key, const ResourcePayloadData& payload);

 private:
  struct PayloadCost {
    std::uint64_t operator()(const Payload& payload) const { return payload ? payload->data.size() : 0; }
  };

  mutable std::mutex mutex_;
  utils::LruCache<std::string, Payload, PayloadCost> entries_;
};

}  // namespace tesk::quellan::datastore
