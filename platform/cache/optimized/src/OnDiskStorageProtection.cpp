#include "platform/cache/optimized/OnDiskStorage.h"

// The protected-key list of a storage.

namespace tesk::cache {

void OnDiskStorage::InitializeProtectedKeys() {
  // An empty list; the stored list is not read back yet.
  protected_keys_ = std::make_unique<ProtectedKeyList>(ProtectedKeyList::Variant::kStorage);
}

CacheError OnDiskStorage::MaybeSerializeProtectedKeys(bool /*force*/) {
  // Nothing can change the list yet, so there is nothing to store.
  return CacheError();
}

}  // namespace tesk::cache
