#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/core/http/Headers.h"
#include "platform/core/http/NetworkResponse.h"

namespace tesk::client {

/// What one attempt shares between the waiting thread and the network's
/// callbacks. The callbacks and the cancel function hold it, so callbacks
/// arriving after the waiting side has left write into it harmlessly.
struct ResponseData {
  std::condition_variable condition;
  std::mutex mutex;
  /// Set under `mutex` by the completion or by the cancel function.
  bool ready = false;
  /// The cancelled answer until the completion overwrites it.
  http::NetworkResponse response =
      http::NetworkResponse().SetStatus(-5).SetError("Operation Cancelled.");
  /// Response headers in arrival order; under `callback_mutex`.
  http::Headers headers;

  std::mutex callback_mutex;
  /// True until the waiting side is done with the attempt; data arriving
  /// later is dropped.
  bool active = true;

  void SetReady() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready = true;
    }
    condition.notify_all();
  }
};

}  // namespace tesk::client
