/*
 * Keeps resource bytes in memory under a byte limit, with one mutex around lookups as well as
 * insertions, because even a read changes the order of use.
 */
#include "mapsdk/catalog/AssetsCache.h"

#include <utility>

namespace tesk::quellan::datastore {

AssetsCache::AssetsCache(std::uint64_t byte_limit) : entries_(byte_limit) {}

// Layer "a" with file "bc" gives "1:a2:bc", while "ab" with "c" gives "2:ab1:c"; joined without
// lengths, both would read "abc".
std::string AssetsCache::CreateKey(const Catalog& catalog, const std::string& layer, const std::string& file_name,
                                   const std::string& resource_id) {
  // Lengths before the layer and the file name keep keys apart whatever
  // the names hold.
  return catalog.GetVkn().ToString() + "::" + std::to_string(catalog.GetVersion()) + "::" +
         std::to_string(layer.size()) + ":" + layer + std::to_string(file_name.size()) + ":" + file_name + "::" +
         resource_id;
}

AssetsCache::Payload AssetsCache::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.Find(key);
  if (found == entries_.end()) {
    return nullptr;
  }
  return entries_.Promote(found).value();
}

void AssetsCache::Put(const std::string& key, const ResourcePayloadData& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A payload larger than the whole capacity, or one with a size but no data, is dropped silently.
  // A null pointer with size 0 passes and is stored as an empty entry.
  if (payload.size > entries_.Capacity() || (payload.data == nullptr && payload.size != 0)) {
    return;
  }
  auto found = entries_.Find(key);
  if (found != entries_.end()) {
    // The first bytes stay; the entry only becomes the most recent.
    entries_.Promote(found);
    return;
  }
  auto stored = std::make_shared<InternalPayload>();
  stored->resource_id = payload.resource_id;
  if (payload.size != 0) {
    stored->data.assign(payload.data, payload.data + payload.size);
  }
  entries_.InsertOrAssign(key, std::move(stored));
}

}  // namespace tesk::quellan::datastore
