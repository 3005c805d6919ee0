#pragma once

#include "platform/cache/CacheSettings.h"

namespace tesk::cache {

/// Settings of the generalized cache: the common settings, then its own.
struct GeneralizedCacheSettings : CacheSettings {
  /// Always build an optimized cache, which then also reads default-cache
  /// directories.
  bool compatibility_mode = false;
  bool persist_protected_keys = true;
};

}  // namespace tesk::cache
