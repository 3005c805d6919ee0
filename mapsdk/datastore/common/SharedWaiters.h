#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

inline constexpr char kSharedWaitersLogTag[] = "SharedWork";

/// The callers waiting for one piece of work that several of them share (a
/// download that many requests need), and the cancellation context that
/// work runs under: a context of its own, never one caller's, so that no
/// caller's cancel ends what the others still wait for.
///
/// What a caller's cancel does: once Follow has tied a waiter to its
/// caller's context, cancelling that context takes the waiter out and
/// answers it cancelled at once, on the cancelling thread; the others keep
/// waiting. When the last waiter has left this way before the work
/// answered, the work's context is cancelled and the waiters are closed:
/// nobody joins a cancelled piece of work, so the owner starts a new one for
/// the next caller. Every waiter is answered once: cancelled, or by Deliver.
///
/// Made shared (Follow hands the caller's context a weak reference, so a
/// late cancel of a caller that outlives the work touches nothing). Any
/// thread may call any operation; the mutex guards the list only and is
/// never held while a waiter is answered or a context is cancelled.
template <typename Waiter>
class SharedWaiters : public std::enable_shared_from_this<SharedWaiters<Waiter>> {
 public:
  using Id = std::uint64_t;
  /// Answers a waiter that left as cancelled.
  using AnswerCancelled = std::function<void(Waiter&)>;

  /// The context the shared work runs under; cancelled once every waiter
  /// has left.
  const client::CancellationContext& GetContext() const { return context_; }

  /// Adds `waiter` at the end of the list and gives its id, or nothing (and
  /// `waiter` untouched) once the waiters are closed: every waiter left and
  /// the work was cancelled, or TakeAll took them. (That no waiter joins
  /// work that has answered is the owner's to keep: it takes the work out of
  /// its table before it delivers.)
  std::optional<Id> Join(Waiter&& waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      return std::nullopt;
    }
    const Id id = ++last_id_;
    waiters_.push_back({id, std::move(waiter)});
    return id;
  }

  /// Ties waiter `id` to `caller`: the caller's cancel takes it out and
  /// answers it through `answer_cancelled`. The token becomes the caller's
  /// current operation, as the request the caller would otherwise have
  /// started itself. A caller already cancelled leaves here, on this
  /// thread, so call it outside any lock that the answer may take. A waiter
  /// already answered is not touched. A cancelled answer that throws is
  /// logged and goes no further, neither out of the caller's cancel nor out
  /// of Follow. Throws nothing for want of memory:
  /// then the caller's cancel cannot reach the waiter, which stays and is
  /// answered with the work (logged), so the one who starts the work still
  /// starts it and nobody after it waits for work never asked for.
  void Follow(Id id, client::CancellationContext caller, AnswerCancelled answer_cancelled) {
    // The only allocation: the cancel is made before the context takes it.
    std::optional<client::CancellationToken> leave;
    try {
      leave.emplace([weak = this->weak_from_this(), id, answer = std::move(answer_cancelled)] {
        if (const auto self = weak.lock()) {
          self->Leave(id, answer);
        }
      });
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      thread::LogCaughtException(kSharedWaitersLogTag, "A caller's cancel",
                                 "could not be followed, so the caller is answered with the shared work");
      return;
    }
    caller.ExecuteOrCancelled([&leave] { return std::move(*leave); }, [&leave] { leave->Cancel(); });
  }

  /// The work's answer: hands each waiter still waiting to `deliver` (with
  /// its id: `deliver(id, waiter)`), in
  /// join order, on this thread; from now on nobody leaving cancels the
  /// work; a waiter whose caller cancels meanwhile is
  /// answered cancelled instead, unless its turn has come. Every call but
  /// the last runs as owing the answers after it (OwedDeliveries). A
  /// `deliver` that throws keeps nobody after it waiting: each is still
  /// handed on, then the first exception goes on to the caller.
  template <typename DeliverOne>
  void Deliver(DeliverOne&& deliver) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_ = true;
    }
    HandEachOn(deliver);
  }

  /// Closes the waiters and hands each one still waiting to `deliver` as
  /// Deliver does, for an owner that answers them itself (its shutdown).
  /// The waiters are taken out one at a time, so nothing is allocated here:
  /// an owner's destructor calls it with no memory left, too.
  template <typename DeliverOne>
  void CloseAndDeliver(DeliverOne&& deliver) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    HandEachOn(deliver);
  }

  /// The number of waiters still waiting.
  std::size_t GetWaiterCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_.size();
  }

 private:
  struct Entry {
    Id id;
    Waiter waiter;
  };

  template <typename DeliverOne>
  void HandEachOn(DeliverOne& deliver) {
    std::exception_ptr thrown;
    for (;;) {
      std::optional<Waiter> next;
      Id id = 0;
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiters_.empty()) {
          break;
        }
        id = waiters_.front().id;
        next.emplace(std::move(waiters_.front().waiter));
        waiters_.pop_front();
        more = !waiters_.empty();
      }
      try {
        if (more) {
          const OwedDeliveries::Scope owed;
          deliver(id, *next);
        } else {
          deliver(id, *next);
        }
      } catch (...) {
        if (!thrown) {
          thrown = std::current_exception();
        }
      }
    }
    if (thrown) {
      std::rethrow_exception(thrown);
    }
  }

  // The caller's cancel: takes the waiter out and answers it; the last one
  // to leave before the work answered cancels the work.
  void Leave(Id id, const AnswerCancelled& answer_cancelled) {
    std::optional<Waiter> left;
    bool abandoned = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          left.emplace(std::move(it->waiter));
          waiters_.erase(it);
          break;
        }
      }
      if (!left) {
        return;
      }
      if (waiters_.empty() && !closed_ && !answered_) {
        closed_ = true;
        abandoned = true;
      }
    }
    // The work first: it answers nobody now, and a cancel that the answer
    // below brings about (a dropped owner) finds it ended already. A cancel
    // that throws (its token out of memory) leaves the work running to an
    // answer that nobody waits for: the leaving waiter is answered all the
    // same, and nothing leaves the caller's cancel.
    if (abandoned) {
      try {
        context_.CancelOperation();
      } catch (...) {
        thread::LogCaughtException(kSharedWaitersLogTag, "The cancel of shared work that every waiter left",
                                   "threw, so the work runs on unheard");
      }
    }
    // This runs inside the caller's CancelOperation (or a destructor that
    // cancels): an answer that throws (its continuation out of memory, say)
    // must not leave it, or the caller's context would stay cancelling for
    // good. The answer's own completion has ended its request by then.
    if (answer_cancelled) {
      try {
        answer_cancelled(*left);
      } catch (...) {
        thread::LogCaughtException(kSharedWaitersLogTag, "A waiter's cancelled answer",
                                   "threw, so the caller's cancel goes on without it");
      }
    }
  }

  mutable std::mutex mutex_;
  std::deque<Entry> waiters_;
  Id last_id_ = 0;
  bool closed_ = false;
  bool answered_ = false;
  client::CancellationContext context_;
};

/// One caller's place in a piece of shared work (SharedWaiters, or an
/// aggregator over it): the work, the caller's id in it, and whether this
/// caller started it, and so must start the work itself.
template <typename Shared>
struct JoinedWork {
  std::shared_ptr<Shared> work;
  std::uint64_t id = 0;
  bool started = false;
};

/// Joins the work in `slot` with `waiter` or, when there is none or every
/// waiter of it has left (it was cancelled), puts new work there with
/// `waiter` as its first. Call it under the lock that guards `slot`; the
/// work is entered only whole, so a throw leaves no work nobody starts.
template <typename Shared, typename Waiter>
JoinedWork<Shared> JoinOrStart(std::shared_ptr<Shared>& slot, Waiter&& waiter) {
  const auto join = [&waiter](Shared& work) {
    if constexpr (requires { work.Join(std::move(waiter)); }) {
      return work.Join(std::move(waiter));
    } else {
      return work.AddCallback(std::move(waiter));
    }
  };
  if (slot) {
    if (const auto id = join(*slot)) {
      return {slot, *id, false};
    }
  }
  auto made = std::make_shared<Shared>();
  const auto id = join(*made);
  slot = made;
  return {std::move(made), *id, true};
}

}  // namespace tesk::quellan::datastore
