#pragma once

#include "platform/cache/generalized/GeneralizedCache.h"

/// What the clear and the repair of the protected cache share before they
/// delete the protected folder.
namespace tesk::quellan::datastore::protected_folder {

/// Closes the cache's protected storage: true when it is closed afterwards.
/// A cache that built nothing (folders of two kinds) has nothing open.
inline bool CloseStorage(GeneralizedCache& cache) {
  if (cache.DetachProtected()) {
    return true;
  }
  return !cache.HoldsOptimizedCache() && !cache.HoldsDefaultCache();
}

}  // namespace tesk::quellan::datastore::protected_folder
