#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "mapsdk/datastore/common/PendingContexts.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::test_support {

/// While it lives, the thread that made it waits at the end of every request
/// start it makes (PendingContexts::Add, once the request is started) until
/// `release` opens: the call that started a request is still running while
/// its answer arrives on another thread. Other threads are not held. One at
/// a time.
class HeldRequestStarts {
 public:
  explicit HeldRequestStarts(std::shared_ptr<test::Gate> release) {
    Release() = std::move(release);
    HeldThread().store(std::this_thread::get_id());
    PendingContexts::SetStartedPause(&Pause);
  }
  ~HeldRequestStarts() {
    PendingContexts::SetStartedPause(nullptr);
    HeldThread().store(std::thread::id());
  }
  HeldRequestStarts(const HeldRequestStarts&) = delete;
  HeldRequestStarts& operator=(const HeldRequestStarts&) = delete;

 private:
  static void Pause() {
    if (HeldThread().load() == std::this_thread::get_id()) {
      Release()->Wait();
    }
  }
  // Written and read by the held thread only.
  static std::shared_ptr<test::Gate>& Release() {
    static std::shared_ptr<test::Gate> release;
    return release;
  }
  static std::atomic<std::thread::id>& HeldThread() {
    static std::atomic<std::thread::id> thread;
    return thread;
  }
};

}  // namespace tesk::quellan::datastore::test_support
