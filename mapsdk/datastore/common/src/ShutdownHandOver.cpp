#include "mapsdk/datastore/common/ShutdownHandOver.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kShutdownHandOverLogTag[] = "ShutdownHandOver";

/// The threads of the shutdowns handed over and not joined yet.
class HandedOverThreads {
 public:
  void Start(std::function<void()> shutdown) {
    JoinEnded();
    auto work = std::make_shared<std::function<void()>>(std::move(shutdown));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
      thread = std::thread([work, ended] {
        (*work)();
        *work = nullptr;
        ended->store(true);
      });
    } catch (const std::system_error& error) {
      // No thread to hand it to: waiting here may hang, but dropping the
      // shutdown would leave the owner's caches and threads behind for good.
      TESK_LOG_ERROR(kShutdownHandOverLogTag, "No thread for a shutdown, it runs here: %s", error.what());
      (*work)();
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back({std::move(thread), std::move(ended)});
  }

  void JoinAll() {
    for (;;) {
      std::vector<Entry> taken;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(threads_);
      }
      if (taken.empty()) {
        return;
      }
      for (Entry& entry : taken) {
        if (entry.thread.get_id() == std::this_thread::get_id()) {
          entry.thread.detach();  // a shutdown that waits for the others
        } else {
          entry.thread.join();
        }
      }
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  // Joins the threads whose shutdown has ended: each has only its return
  // left, so the join is short.
  void JoinEnded() {
    std::vector<Entry> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->ended->load()) {
          ended.push_back(std::move(*it));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Entry& entry : ended) {
      entry.thread.join();
    }
  }

  std::mutex mutex_;
  std::vector<Entry> threads_;
};

// Made once and never destroyed: a shutdown may still be handed over, or
// end, while the process's globals go away.
HandedOverThreads& Threads() {
  static HandedOverThreads* const threads = new HandedOverThreads();
  return *threads;
}

}  // namespace

void ShutdownHandOver::Run(std::function<void()> shutdown) {
  if (!OwedDeliveries::OnThisThread()) {
    shutdown();
    return;
  }
  TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Shutdown inside a delivery, handed to a thread of its own");
  Threads().Start(std::move(shutdown));
}

void ShutdownHandOver::WaitForHandedOver() { Threads().JoinAll(); }

}  // namespace tesk::quellan::datastore
