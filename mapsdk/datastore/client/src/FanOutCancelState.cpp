/*
 * Cancels the registered functions of a load, then answers the caller if Finish() allows it.
 */
#include "mapsdk/datastore/client/FanOutCancelState.h"

#include <utility>

namespace tesk::quellan::datastore {

std::uint64_t FanOutCancelState::AddCancelFunction(CancelFunctionRegistry::CancelFunction function) {
  return registry_.Add(std::move(function));
}

void FanOutCancelState::Cancel(const std::function<void()>& answer_cancelled) {
  if (finished_.load()) {
    return;
  }
  cancelled_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_.CancelAll();
  }
  // mutex_ is already released here, so the callback runs without it.
  if (Finish() && answer_cancelled) {
    answer_cancelled();
  }
}

}  // namespace tesk::quellan::datastore
