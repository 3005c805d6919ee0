#pragma once

#include "platform/cache/CacheSettings.h"

namespace leveldb {
class Env;
}

namespace tesk::cache {

/// Settings of the generalized cache: the common settings, then its own.
struct GeneralizedCacheSettings : CacheSettings {
  /// Always build an optimized cache, which then also reads default-cache
  /// directories.
  bool compatibility_mode = false;
  bool persist_protected_keys = true;
  /// The database library's environment beneath an optimized cache's index
  /// databases; null for the library's default. Not owned: it must outlive
  /// the cache. Tests put faults there.
  leveldb::Env* storage_env = nullptr;
};

}  // namespace tesk::cache
