#pragma once

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore {

/// A job's failure as its caller must read it. Once the cache refused a
/// write, it refuses every later one until it is opened again, and the step
/// that failed may only have met the consequence (a protection answered
/// false, a record an earlier refused write never stored, or one a refused
/// read showed as missing): the answer is
/// then the storage's own, kCacheIO or kNoSpaceLeft for a full disk, the
/// codes a caller reacts to. A success and a cancel stay what they are.
inline Error WithStorageRefusal(Error error, AbstractCacheHelper* cache_helper) {
  if (error == Error::kNone || error == Error::kRequestCancelled || cache_helper == nullptr) {
    return error;
  }
  const GeneralizedCache* cache = cache_helper->GetCache();
  const Error refused = cache != nullptr ? cache->RefusedWrite() : Error::kNone;
  return refused != Error::kNone ? refused : error;
}

}  // namespace tesk::quellan::datastore
