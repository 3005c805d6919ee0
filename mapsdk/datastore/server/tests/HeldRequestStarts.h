#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "mapsdk/datastore/common/PendingContexts.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::test_support {

/// While it lives, the thread that made it waits at the end of every request
/// start it makes (PendingContexts::Add, once the request is started; or,
/// with SetQueuedPause as `set_pause`, every task it queues) until `release`
/// opens: the call that started a request is still running while its answer
/// arrives on another thread. Other threads are not held. One at a time.
class HeldRequestStarts {
 public:
  using SetPause = void (*)(void (*)());

  explicit HeldRequestStarts(std::shared_ptr<test::Gate> release,
                             SetPause set_pause = &PendingContexts::SetStartedPause)
      : set_pause_(set_pause) {
    Release() = std::move(release);
    HeldThread().store(std::this_thread::get_id());
    set_pause_(&Pause);
  }
  ~HeldRequestStarts() {
    set_pause_(nullptr);
    HeldThread().store(std::thread::id());
  }
  HeldRequestStarts(const HeldRequestStarts&) = delete;
  HeldRequestStarts& operator=(const HeldRequestStarts&) = delete;

 private:
  SetPause set_pause_;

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
