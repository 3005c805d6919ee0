#include "mapsdk/datastore/common/ShutdownHandOver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CallersCode.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "platform/core/log/Log.h"
#include "platform/cache/HeldFolders.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/ProcessExit.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// A shutdown's count (the node it is counted by, until it is counted) and,
/// once handed over, the shutdown itself, linked into the shutdown thread's
/// queue: handing it over needs no memory.
struct ShutdownHandOver::Block {
  std::multiset<std::uint64_t>::node_type count;
  std::function<void()> work;
  ShutdownHandOver::Folders folders;
  std::uint64_t number = 0;
  Block* next = nullptr;
};

namespace {

constexpr char kShutdownHandOverLogTag[] = "ShutdownHandOver";

/// How often a wait for held folders says that it still waits.
constexpr std::chrono::seconds kStillWaitingEvery{10};
/// How long the exit waits, for shutdowns and their folders together.
constexpr std::chrono::seconds kExitWaitBound{60};
/// The same for an exit called inside a callback of the library: what the
/// exiting thread was answering, and what it would have answered or let go
/// of once that callback returned, never comes; the exit waits for nothing
/// of that, and for the rest no longer than this.
constexpr std::chrono::seconds kExitInsideACallbackBound{2};
/// What the exit handler waits beyond the shutdowns' own deadline for them
/// to end.
constexpr std::chrono::seconds kExitEndMargin{1};

/// The shutdowns this thread is running (its own thread's, or one run in
/// place): a wait on this thread must not wait for them.
thread_local std::vector<std::uint64_t> t_running;

bool IsOnThisThread(std::uint64_t number) {
  return std::find(t_running.begin(), t_running.end(), number) != t_running.end();
}

/// The number a shutdown that starts on this thread joins, or 0.
std::uint64_t JoinedNumber() {
  std::uint64_t number = 0;
  for (const std::uint64_t candidate : t_running) {
    if (number == 0 || candidate < number) {
      number = candidate;
    }
  }
  return number;
}

/// Marks the calling thread as running shutdown `number` for its lifetime.
class RunningHere {
 public:
  // An uncounted shutdown (0), or one that cannot be marked for want of
  // memory, is not marked: it runs in a deleter, where a throw would end the
  // process.
  explicit RunningHere(std::uint64_t number) : number_(number) {
    if (number_ != 0) {
      try {
        t_running.push_back(number);
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        number_ = 0;
      }
    }
  }
  ~RunningHere() {
    if (number_ != 0) {
      t_running.erase(std::find(t_running.begin(), t_running.end(), number_));
    }
  }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;

 private:
  std::uint64_t number_;
};

void WaitAtExit();

/// Registers the wait at exit; a test may set its own.
std::atomic<int (*)(void (*)())> g_register_at_exit{nullptr};

int RegisterAtExit(void (*handler)()) {
  const auto registration = g_register_at_exit.load();
  return registration != nullptr ? registration(handler) : std::atexit(handler);
}

using Folders = ShutdownHandOver::Folders;
using Block = ShutdownHandOver::Block;

/// A block with its count's node made: throws std::bad_alloc.
Block* MakeBlock() {
  auto block = std::make_unique<Block>();
  std::multiset<std::uint64_t> one{0};
  block->count = one.extract(one.begin());
  return block.release();
}

/// The shutdowns counted and not ended yet, the holds of their folders that
/// were left when they ended, and the shutdown thread with its queue of
/// those handed over.
class Shutdowns {
 public:
  /// Registers the wait at exit, unless it is registered already: as an
  /// owner is made and as a shutdown is expected, so statics built before
  /// that point outlive the wait at exit (a static owner among them is
  /// shut down after it, on the exiting thread). The statics that a
  /// shutdown reads and that come later are never destroyed. Throws
  /// std::system_error when the C library refuses the registration, as a
  /// thread that cannot start does; a later call tries again. With no
  /// wait at exit a shutdown still running as the process ends would be
  /// cut short, so nothing is counted that the exit would not wait for.
  void RegisterExitWait() {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (exit_wait_registered_) {
      return;
    }
    if (RegisterAtExit(&WaitAtExit) != 0) {
      TESK_LOG_ERROR(kShutdownHandOverLogTag,
                     "The wait at exit could not be registered: the server or client is not made");
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "the wait at exit could not be registered");
    }
    exit_wait_registered_ = true;
  }

  /// Starts the shutdown thread, unless it runs: throws std::system_error
  /// (or std::bad_alloc) when it cannot, and a later call tries again.
  void StartShutdownThread() {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (!thread_started_) {
      std::thread([this] { Serve(); }).detach();
      thread_started_ = true;
    }
  }

  /// Counts a shutdown, by the node of `block` when it has one (no memory
  /// then); without one it may throw std::bad_alloc.
  std::uint64_t Expect(Block* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One that a running shutdown starts in turn counts as part of it: a
    // waiter for that one waits for this one too.
    const std::uint64_t joined = JoinedNumber();
    const std::uint64_t number = joined == 0 ? next_ : joined;
    if (block != nullptr && !block->count.empty()) {
      block->count.value() = number;
      counted_.insert(std::move(block->count));
    } else {
      counted_.insert(number);
    }
    if (joined == 0) {
      ++next_;
    }
    return number;
  }

  /// Queues `block`, whose work, number and folders are set, for the
  /// shutdown thread; needs no memory.
  void Hand(Block* block) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block->next = nullptr;
      if (last_ == nullptr) {
        first_ = block;
      } else {
        last_->next = block;
      }
      last_ = block;
    }
    queued_.notify_one();
  }

  /// Ends shutdown `number`, which has run: from here it is counted by the
  /// holds of its owner's folders that are still there (the owner's caches,
  /// kept open by whatever still holds them, on whatever thread), until
  /// each has been given back.
  void Ran(std::uint64_t number, const Folders& folders) {
    if (number == 0) {
      return;
    }
    try {
      Record(number, folders);
    } catch (...) {
      // Out of memory (Ran may run in a deleter): the shutdown still ends,
      // and a waiter then waits for no folder of it rather than for good.
    }
    End(number);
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

  /// Waits until every shutdown counted up to `last` has ended, but those
  /// the calling thread runs itself; then
  /// until the folder holds those shutdowns left have been given back, or
  /// `until` has come (none: for good; then it logs an error).
  void Wait(std::uint64_t last, std::optional<std::chrono::steady_clock::time_point> until) {
    std::vector<cache::HeldFolders::Watch> holds;
    bool listed = true;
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
        if (!until) {
          ended_.wait(lock, [&] { return !outstanding(); });
        } else if (!ended_.wait_until(lock, *until, [&] { return !outstanding(); })) {
          TESK_LOG_ERROR(kShutdownHandOverLogTag,
                         "A server's shutdown still running as the process exits, no longer waiting: its caches "
                         "are not closed, what they had not written yet may be lost");
          return;
        }
      }
      try {
        for (auto it = holds_.begin(); it != holds_.end() && it->first <= last; ++it) {
          holds.insert(holds.end(), it->second.begin(), it->second.end());
        }
      } catch (const std::bad_alloc&) {
        // The wait at exit runs with whatever memory is left: it waits for
        // the recorded holds one by one instead.
        ::tesk::thread::NoteOutOfMemory();
        listed = false;
      }
    }
    if (!listed) {
      WaitForEachHold(last, until);
      return;
    }
    if (holds.empty() || !WaitForHolds(holds, until)) {
      return;
    }
    try {
      const std::vector<cache::HeldFolders::Watch> ended = cache::HeldFolders::TakeEnded(holds);
      std::lock_guard<std::mutex> lock(mutex_);
      Drop(ended);
    } catch (const std::bad_alloc&) {
      // The ended watches stay recorded until a later shutdown prunes them.
      ::tesk::thread::NoteOutOfMemory();
    }
  }

  std::uint64_t Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return next_ - 1;
  }

 private:
  /// Runs the shutdowns handed over, one after the other, for the life of
  /// the process. It owes nothing, so their waits end as on any thread.
  void Serve() {
    try {
      t_running.reserve(8);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return first_ != nullptr; });
        block = first_;
        first_ = block->next;
        if (first_ == nullptr) {
          last_ = nullptr;
        }
      }
      const std::uint64_t number = block->number;
      {
        const RunningHere running(number);
        block->work();
        block->work = nullptr;
      }
      const Folders folders = std::move(block->folders);
      // Nothing of the shutdown is left once a waiter sees it ended.
      delete block;
      Ran(number, folders);
    }
  }

  /// Waits until the holds `watches` have all ended, or `until` has come
  /// (none: for good), saying every 10 s that it still waits. False when
  /// it gave up (an error is logged). Needs no memory.
  bool WaitForHolds(std::span<const cache::HeldFolders::Watch> watches,
                    std::optional<std::chrono::steady_clock::time_point> until) {
    const auto start = std::chrono::steady_clock::now();
    TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Waiting for the folders of shut-down servers to be given back");
    for (;;) {
      // At exit the folders are waited for up to the exit's deadline only;
      // the shutdowns had a moment more to end.
      auto next = thread::ProcessExit::Bounded(std::chrono::steady_clock::now() + kStillWaitingEvery);
      if (until && *until < next) {
        next = *until;
      }
      if (cache::HeldFolders::WaitForWatches(watches, next)) {
        return true;
      }
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      if ((until && std::chrono::steady_clock::now() >= *until) || thread::ProcessExit::PastDeadline()) {
        TESK_LOG_ERROR(kShutdownHandOverLogTag,
                       "Cache folders of a shut-down server still held as the process exits, no longer waiting: "
                       "their caches are not closed, what they had not written yet may be lost");
        return false;
      }
      // Something still holds the server's caches (a task of the caller's
      // scheduler that has not run, or a reference kept for good): the
      // wait goes on, but it is made visible.
      TESK_LOG_WARNING(kShutdownHandOverLogTag,
                       "Cache folders of a shut-down server still held after %lld s, still waiting",
                       static_cast<long long>(waited.count()));
    }
  }

  /// The same wait as Wait's for the holds recorded for shutdowns up to
  /// `last`, taken one at a time from the record, in the order of their
  /// shutdown and watch: it needs no memory.
  void WaitForEachHold(std::uint64_t last, std::optional<std::chrono::steady_clock::time_point> until) {
    std::pair<std::uint64_t, cache::HeldFolders::Watch> after{0, 0};
    for (;;) {
      std::optional<std::pair<std::uint64_t, cache::HeldFolders::Watch>> next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = holds_.begin(); it != holds_.end() && it->first <= last; ++it) {
          for (const cache::HeldFolders::Watch watch : it->second) {
            const std::pair<std::uint64_t, cache::HeldFolders::Watch> candidate{it->first, watch};
            if (candidate > after && (!next || candidate < *next)) {
              next = candidate;
            }
          }
        }
      }
      if (!next || !WaitForHolds(std::span<const cache::HeldFolders::Watch>(&next->second, 1), until)) {
        return;
      }
      after = *next;
    }
  }

  /// Records a watch on the holds of `folders` still there once shutdown
  /// `number` has run (and on those its caches take while they are open).
  void Record(std::uint64_t number, const Folders& folders) {
    if (folders.paths.empty()) {
      return;
    }
    const cache::HeldFolders::Watch watch = cache::HeldFolders::WatchHolds(folders.paths, folders.since);
    if (watch == 0) {
      return;
    }
    TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Shutdown ran, its folders still held");
    std::lock_guard<std::mutex> lock(mutex_);
    holds_[number].push_back(watch);
    // What no waiter asked for is not kept for ever: watches that ended
    // since go from the record.
    PruneReleased();
  }

  /// Drops the watches that ended from the record. Called with the mutex
  /// held.
  void PruneReleased() {
    std::vector<cache::HeldFolders::Watch> recorded;
    for (const auto& [number, watches] : holds_) {
      recorded.insert(recorded.end(), watches.begin(), watches.end());
    }
    Drop(cache::HeldFolders::TakeEnded(recorded));
  }

  /// Drops `ended`, watches that ended, from the record. Called with the
  /// mutex held.
  void Drop(const std::vector<cache::HeldFolders::Watch>& ended) {
    for (auto it = holds_.begin(); it != holds_.end();) {
      std::vector<cache::HeldFolders::Watch>& watches = it->second;
      watches.erase(std::remove_if(watches.begin(), watches.end(),
                                   [&ended](cache::HeldFolders::Watch watch) {
                                     return std::find(ended.begin(), ended.end(), watch) != ended.end();
                                   }),
                    watches.end());
      it = watches.empty() ? holds_.erase(it) : std::next(it);
    }
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t next_ = 1;
  std::multiset<std::uint64_t> counted_;
  /// By shutdown: the watches on the holds of its folders left when it ran.
  std::map<std::uint64_t, std::vector<cache::HeldFolders::Watch>> holds_;
  std::condition_variable queued_;
  /// The shutdown thread's queue, linked through the blocks.
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  std::mutex start_mutex_;
  bool thread_started_ = false;
  bool exit_wait_registered_ = false;
};

// Made once and never destroyed: a shutdown may still be handed over, or
// end, while the process's globals go away.
Shutdowns& All() {
  static Shutdowns* const shutdowns = new Shutdowns();
  return *shutdowns;
}

// Runs on the thread that called exit (or returned from main). Inside a
// callback of the library, that thread is answering requests, owes the
// answers that would follow the callback and may hold a server's caches
// through the task it runs: none of that is ever given back, so no wait of
// the exit (nor of a shutdown that runs meanwhile) waits for it, and the
// rest is bounded short.
void WaitAtExit() {
  const bool inside = CallersCode::OnThisThread() || OwedDeliveries::OnThisThread();
  const auto deadline =
      std::chrono::steady_clock::now() + (inside ? std::chrono::seconds(kExitInsideACallbackBound) : kExitWaitBound);
  PendingContexts::ExitBegins();
  thread::ProcessExit::Begins(deadline);
  if (inside) {
    TESK_LOG_WARNING(kShutdownHandOverLogTag,
                     "The process exits inside a callback: what that callback's thread holds is not closed");
  }
  // Last answers still being given on other threads may let go of a
  // server their callbacks captured: its shutdown is waited for too.
  if (!CallersCode::WaitForLastAnswers(CallersCode::LastAnswersBegun(), deadline)) {
    TESK_LOG_ERROR(kShutdownHandOverLogTag,
                   "A callback's answer still running as the process exits, no longer waiting for it");
  }
  All().Wait(All().Last(), deadline + kExitEndMargin);
}

/// Waits for the last answers being given as it is called (WaitForLastAnswers),
/// saying so every 10 s.
void WaitForLastAnswers() {
  const std::uint64_t begun = CallersCode::LastAnswersBegun();
  if (CallersCode::WaitForLastAnswers(begun, std::chrono::steady_clock::now())) {
    return;
  }
  TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Waiting for callbacks that are still answering");
  const auto start = std::chrono::steady_clock::now();
  while (!CallersCode::WaitForLastAnswers(begun, std::chrono::steady_clock::now() + kStillWaitingEvery)) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    TESK_LOG_WARNING(kShutdownHandOverLogTag, "A callback still answering after %lld s, still waiting",
                     static_cast<long long>(waited.count()));
  }
}

}  // namespace

ShutdownHandOver::Ticket::~Ticket() {
  End();
  delete block_;
}

ShutdownHandOver::Ticket::Ticket(Ticket&& other) noexcept
    : number_(std::exchange(other.number_, 0)),
      folders_(std::move(other.folders_)),
      block_(std::exchange(other.block_, nullptr)) {}

ShutdownHandOver::Ticket& ShutdownHandOver::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    End();
    delete block_;
    number_ = std::exchange(other.number_, 0);
    folders_ = std::move(other.folders_);
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void ShutdownHandOver::Ticket::End() {
  if (number_ != 0) {
    All().End(std::exchange(number_, 0));
  }
}

ShutdownHandOver::Ticket ShutdownHandOver::Expect() {
  Ticket ticket;
  All().RegisterExitWait();
  All().StartShutdownThread();
  ticket.block_ = MakeBlock();
  ticket.number_ = All().Expect(ticket.block_);
  return ticket;
}

ShutdownHandOver::Owed::Owed(bool hands_over) {
  All().RegisterExitWait();
  if (hands_over) {
    All().StartShutdownThread();
  }
  ticket_.block_ = MakeBlock();
}

ShutdownHandOver::Owed::~Owed() = default;

void ShutdownHandOver::Owed::Opens(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folders_.paths.empty()) {
    // Holds taken before the owner's first open are another owner's.
    folders_.since = cache::HeldFolders::NextHold();
  }
  folders_.paths = std::move(folders);
}

void ShutdownHandOver::Owed::Refused() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds taken since the open began and still there are the owner's own
  // (a cache it kept open); with none, the folders are someone else's.
  if (!folders_.paths.empty() && cache::HeldFolders::HoldsOn(folders_.paths, folders_.since).empty()) {
    folders_ = Folders();
  }
}

void ShutdownHandOver::Owed::Owe() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket_.number_ != 0 || ticket_.block_ == nullptr) {
    // Owed already, or taken: the shutdown is counted where it runs.
    return;
  }
  // Counted by the node made with the owner: no memory needed.
  ticket_.number_ = All().Expect(ticket_.block_);
}

ShutdownHandOver::Ticket ShutdownHandOver::Owed::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moved, not copied: the deleter that takes it may run with no memory left.
  Ticket ticket = std::move(ticket_);
  ticket.folders_ = std::move(folders_);
  return ticket;
}

void ShutdownHandOver::Run(std::function<void()> shutdown, Ticket ticket) {
  // Started already for a ticket of Expect or of an owner that hands over
  // (a mutex then, no memory); else this may throw std::system_error, before
  // anything runs.
  All().StartShutdownThread();
  if (ticket.block_ == nullptr) {
    // Not a ticket of Owed or Expect: the wait at exit and its block are
    // made before anything runs (this may throw).
    All().RegisterExitWait();
    ticket.block_ = MakeBlock();
  }
  if (ticket.number_ == 0) {
    ticket.number_ = All().Expect(ticket.block_);
  }
  // The exiting thread never gets back to what it owes; a shutdown that the
  // exit itself brings about (a static owner) runs here, bounded by the
  // exit, before the process ends.
  // Inside a caller's callback the thread still owes the rest of its
  // delivery (its request's end, its task's return) and may be short of
  // memory there: the shutdown, the caches' close among it, runs elsewhere.
  if ((OwedDeliveries::OnThisThread() || CallersCode::OnThisThread()) &&
      !thread::ProcessExit::IsExitingThread(std::this_thread::get_id())) {
    TESK_LOG_DEBUG(kShutdownHandOverLogTag, "Shutdown inside a delivery, handed to the shutdown thread");
    Block* const block = std::exchange(ticket.block_, nullptr);
    block->work = std::move(shutdown);
    block->folders = std::move(ticket.folders_);
    block->number = std::exchange(ticket.number_, 0);
    All().Hand(block);
    return;
  }
  RunHere(std::move(shutdown), std::move(ticket));
}

void ShutdownHandOver::Run(std::function<void()> shutdown) { Run(std::move(shutdown), Ticket()); }

void ShutdownHandOver::RunHere(std::function<void()> shutdown, Ticket ticket) {
  if (ticket.number_ == 0) {
    try {
      if (ticket.block_ == nullptr) {
        All().RegisterExitWait();
      }
      ticket.number_ = All().Expect(ticket.block_);
    } catch (...) {
      thread::LogCaughtException(kShutdownHandOverLogTag, "A shutdown", "could not be counted, it runs uncounted");
    }
  }
  {
    const RunningHere running(ticket.number_);
    shutdown();
  }
  All().Ran(std::exchange(ticket.number_, 0), ticket.folders_);
}

void ShutdownHandOver::WaitForHandedOver() {
  // What the callbacks of an answer given elsewhere captured is let go of as
  // it returns: a server or client among them is shut down from there, and
  // is counted before its answer ends.
  WaitForLastAnswers();
  All().Wait(All().Last(), std::nullopt);
}

void ShutdownHandOver::SetExitRegistration(int (*register_at_exit)(void (*)())) {
  g_register_at_exit.store(register_at_exit);
}

}  // namespace tesk::quellan::datastore
