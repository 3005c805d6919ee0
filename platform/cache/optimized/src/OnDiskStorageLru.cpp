#include "platform/cache/optimized/OnDiskStorage.h"

// The LRU order of an evicting storage.

namespace tesk::cache {

void OnDiskStorage::InitializeLru() {
  // An empty order; the index is not walked into it yet, so its entries are
  // neither ordered nor counted.
  storage_data_size_ = 0;
  lru_ = std::make_unique<LruKeyList>(settings_.max_disk_storage);
}

void OnDiskStorage::RestoreLruOrder() {}

void OnDiskStorage::SerializeLru() {}

void OnDiskStorage::MaybeSerializeLru() {}

}  // namespace tesk::cache
