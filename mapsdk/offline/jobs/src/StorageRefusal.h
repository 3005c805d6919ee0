#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/thread/OutOfMemory.h"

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

/// A failed job answer as its caller reads it: the error WithStorageRefusal
/// gives, and the reason `answer` carried while that error is its own. A
/// step that ran out of memory keeps its kUnknown and its reason: the
/// storage did not fail it. A kUnknown that carries no reason says "this
/// process ran out of memory" when it did while the job ran (the record
/// stood at `out_of_memory_so_far` as the job began; the work that ended
/// it seldom can say so itself), and one whose work ended without saying
/// why (kUnwoundCause, kLostCause) adds "; this process ran out of memory";
/// should even that text not fit in memory, a kUnknown answer reads "out of
/// memory" (short enough to need none) and any other goes without it.
template <typename Response>
Response FailedJobAnswer(const Response& answer, AbstractCacheHelper* cache_helper,
                         std::uint64_t out_of_memory_so_far) {
  const bool out_of_memory = answer.GetError() == Error::kUnknown && thread::NamesOutOfMemory(answer.GetReason());
  const Error error = out_of_memory ? answer.GetError() : WithStorageRefusal(answer.GetError(), cache_helper);
  if (error != answer.GetError()) {
    return Response(error);
  }
  try {
    const std::string& reason = answer.GetReason();
    if (reason == kUnwoundCause || reason == kLostCause) {
      // A completion dropped while an exception unwound cannot see that it
      // was a bad_alloc (the catch that notes it runs after the drop): the
      // job, which ends later, can.
      return Response(error, thread::RanOutOfMemorySince(out_of_memory_so_far)
                                 ? reason + "; this process ran out of memory"
                                 : std::string(reason));
    }
    if (!reason.empty()) {
      return Response(error, std::string(reason));
    }
    if (error == Error::kUnknown && thread::RanOutOfMemorySince(out_of_memory_so_far)) {
      return Response(error, std::string("this process ran out of memory"));
    }
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    // Memory is short as the answer is made: the reason that fits without
    // any says what happened, where a bare code would say nothing.
    if (error == Error::kUnknown) {
      return Response(error, std::string("out of memory"));
    }
  }
  return Response(error);
}

}  // namespace tesk::quellan::datastore
