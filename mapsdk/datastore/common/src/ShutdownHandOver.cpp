#include "mapsdk/datastore/common/ShutdownHandOver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskScope.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kShutdownHandOverLogTag[] = "ShutdownHandOver";

/// The shutdowns this thread is running (its own thread's, or one run in
/// place): a wait on this thread must not wait for them.
thread_local std::vector<std::uint64_t> t_running;

/// The shutdowns that ran on this thread inside a task that has not ended
/// yet: each is counted until the task's end, since what the task captured
/// may still hold the owner's parts (its caches) until then.
thread_local std::vector<std::uint64_t> t_deferred;

/// Whether shutdown `number` is this thread's own: running here, or ended
/// here but for the end of the task it ran in.
bool IsOnThisThread(std::uint64_t number) {
  return std::find(t_running.begin(), t_running.end(), number) != t_running.end() ||
         std::find(t_deferred.begin(), t_deferred.end(), number) != t_deferred.end();
}

/// The number a shutdown that starts on this thread joins, or 0.
std::uint64_t JoinedNumber() {
  std::uint64_t number = 0;
  for (const std::vector<std::uint64_t>* list : {&t_running, &t_deferred}) {
    for (const std::uint64_t candidate : *list) {
      if (number == 0 || candidate < number) {
        number = candidate;
      }
    }
  }
  return number;
}

/// Marks the calling thread as running shutdown `number` for its lifetime.
class RunningHere {
 public:
  explicit RunningHere(std::uint64_t number) : number_(number) { t_running.push_back(number); }
  ~RunningHere() { t_running.erase(std::find(t_running.begin(), t_running.end(), number_)); }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;

 private:
  std::uint64_t number_;
};

void WaitAtExit();

/// The shutdowns counted and not ended yet, and the threads of those handed
/// over and not joined yet.
class Shutdowns {
 public:
  std::uint64_t Expect() {
    // Registered before the first shutdown can still be running: statics
    // built before this point outlive the wait at exit. The statics that a
    // shutdown reads and that come later are never destroyed.
    std::call_once(exit_wait_registered_, [] { std::atexit(&WaitAtExit); });
    std::lock_guard<std::mutex> lock(mutex_);
    // One that a running shutdown starts in turn counts as part of it: a
    // waiter for that one waits for this one too.
    const std::uint64_t joined = JoinedNumber();
    const std::uint64_t number = joined == 0 ? next_++ : joined;
    counted_.insert(number);
    return number;
  }

  /// Counts shutdown `number` once more, so that it ends only once this
  /// count has ended too.
  void Also(std::uint64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_.insert(number);
  }

  void End(std::uint64_t number) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = counted_.find(number);
      if (it != counted_.end()) {
        counted_.erase(it);
      }
    }
    ended_.notify_all();
  }

  /// Starts `shutdown` on a thread of its own; shutdown `number` ends with
  /// it.
  void Start(std::function<void()> shutdown, std::uint64_t number) {
    JoinEnded();
    auto work = std::make_shared<std::function<void()>>(std::move(shutdown));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      // Listed under the lock, before it can end: a waiter that finds the
      // shutdown ended finds its thread too.
      threads_.push_back({std::thread([this, work, ended, number] {
                            {
                              const RunningHere running(number);
                              (*work)();
                              *work = nullptr;
                            }
                            ended->store(true);
                            End(number);
                          }),
                          ended});
    } catch (const std::system_error& error) {
      lock.unlock();
      // No thread to hand it to: waiting here may hang, but dropping the
      // shutdown would leave the owner's caches and threads behind for good.
      TESK_LOG_ERROR(kShutdownHandOverLogTag, "No thread for a shutdown, it runs here: %s", error.what());
      {
        const RunningHere running(number);
        (*work)();
      }
      End(number);
    }
  }

  /// Waits until every shutdown counted up to `last` has ended, but those
  /// the calling thread runs itself; then joins the threads that ended.
  void Wait(std::uint64_t last) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto outstanding = [this, last] {
        for (const std::uint64_t number : counted_) {
          if (number > last) {
            return false;
          }
          if (!IsOnThisThread(number)) {
            return true;
          }
        }
        return false;
      };
      if (outstanding()) {
        TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Waiting for shutdowns that are still running");
        ended_.wait(lock, [&] { return !outstanding(); });
      }
    }
    JoinEnded();
  }

  std::uint64_t Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ - 1;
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
        if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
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

  std::once_flag exit_wait_registered_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t next_ = 1;
  std::multiset<std::uint64_t> counted_;
  std::vector<Entry> threads_;
};

// Made once and never destroyed: a shutdown may still be handed over, or
// end, while the process's globals go away.
Shutdowns& All() {
  static Shutdowns* const shutdowns = new Shutdowns();
  return *shutdowns;
}

void WaitAtExit() { All().Wait(All().Last()); }

/// Ends shutdown count `number` once the task the calling thread runs has
/// ended, or now outside a task.
void EndWithTheTask(std::uint64_t number) {
  if (number == 0) {
    return;
  }
  if (!thread::TaskScope::IsActive()) {
    All().End(number);
    return;
  }
  t_deferred.push_back(number);
  thread::TaskScope::AtEnd([number] {
    t_deferred.erase(std::find(t_deferred.begin(), t_deferred.end(), number));
    All().End(number);
  });
}

}  // namespace

ShutdownHandOver::Ticket::~Ticket() { End(); }

ShutdownHandOver::Ticket::Ticket(Ticket&& other) noexcept : number_(std::exchange(other.number_, 0)) {}

ShutdownHandOver::Ticket& ShutdownHandOver::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    End();
    number_ = std::exchange(other.number_, 0);
  }
  return *this;
}

void ShutdownHandOver::Ticket::End() {
  if (number_ != 0) {
    All().End(std::exchange(number_, 0));
  }
}

ShutdownHandOver::Ticket ShutdownHandOver::Expect() { return Ticket(All().Expect()); }

void ShutdownHandOver::Owed::Owe() {
  Ticket owed = Expect();
  std::lock_guard<std::mutex> lock(mutex_);
  ticket_ = std::move(owed);
}

ShutdownHandOver::Ticket ShutdownHandOver::Owed::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(ticket_);
}

void ShutdownHandOver::Run(std::function<void()> shutdown, Ticket ticket) {
  if (ticket.number_ == 0) {
    ticket = Expect();
  }
  if (OwedDeliveries::OnThisThread()) {
    TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Shutdown inside a delivery, handed to a thread of its own");
    // The task delivering here may hold the owner's parts until it ends.
    if (thread::TaskScope::IsActive()) {
      All().Also(ticket.number_);
      EndWithTheTask(ticket.number_);
    }
    All().Start(std::move(shutdown), std::exchange(ticket.number_, 0));
    return;
  }
  RunHere(std::move(shutdown), std::move(ticket));
}

void ShutdownHandOver::Run(std::function<void()> shutdown) { Run(std::move(shutdown), Ticket()); }

void ShutdownHandOver::RunHere(std::function<void()> shutdown, Ticket ticket) {
  if (ticket.number_ == 0) {
    ticket = Expect();
  }
  const RunningHere running(ticket.number_);
  shutdown();
  EndWithTheTask(std::exchange(ticket.number_, 0));
}

void ShutdownHandOver::WaitForHandedOver() { All().Wait(All().Last()); }

}  // namespace tesk::quellan::datastore
