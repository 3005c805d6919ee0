#include "mapsdk/datastore/common/PendingContexts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/ProcessExit.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {
constexpr const char* kPendingContextsLogTag = "RequestContext";


std::atomic<void (*)()> g_started_pause{nullptr};

// Runs one cancel, or one cancelled answer, of a shutdown. These run in
// destructors: what a caller's callback or an operation's cancel lets out
// (out of memory in a continuation) is logged, and the other requests are
// still cancelled and answered.
template <typename Cancel>
void CancelQuietly(Cancel&& cancel) noexcept {
  thread::RunOrFail(kPendingContextsLogTag, "A cancelled request's answer", std::forward<Cancel>(cancel),
                    [](const std::string& /*cause, logged*/) {});
}
}  // namespace

void PendingContexts::SetStartedPause(void (*pause)()) { g_started_pause.store(pause); }

void PendingContexts::PauseAfterStart() {
  if (const auto pause = g_started_pause.load()) {
    pause();
  }
}

// A callback may drop its registry's owner; the owner's wait must not wait
// for the answer it is called from.
const PendingContexts::AnsweringScope*& PendingContexts::AnsweringOnThisThread() {
  thread_local const AnsweringScope* answering = nullptr;
  return answering;
}

PendingContexts::AnsweringScope::AnsweringScope(const RequestContext& context)
    : context_(context), previous_(AnsweringOnThisThread()) {
  AnsweringOnThisThread() = this;
}

PendingContexts::AnsweringScope::~AnsweringScope() { AnsweringOnThisThread() = previous_; }

PendingContexts::StartingScope*& PendingContexts::StartingOnThisThread() {
  thread_local StartingScope* starting = nullptr;
  return starting;
}

namespace {

// The scopes the exiting thread was answering in when the exit began. They
// live on its stack below the call of exit, which never returns.
std::atomic<const void*> g_answered_at_exit{nullptr};

}  // namespace

bool PendingContexts::IsAnsweredOnThisThread(const RequestContext& context) {
  for (const AnsweringScope* scope = AnsweringOnThisThread(); scope != nullptr; scope = scope->previous_) {
    if (scope->context_ == context) {
      return true;
    }
  }
  return false;
}

void PendingContexts::ExitBegins() { g_answered_at_exit.store(AnsweringOnThisThread()); }

bool PendingContexts::IsAnsweredOnTheExitingThread(const RequestContext& context) {
  for (auto scope = static_cast<const AnsweringScope*>(g_answered_at_exit.load()); scope != nullptr;
       scope = scope->previous_) {
    if (scope->context_ == context) {
      return true;
    }
  }
  return false;
}

bool PendingContexts::WaitForItsEnd(const RequestContext& context, std::chrono::milliseconds bound) {
  using Clock = thread::ProcessExit::Clock;
  // Waited in steps, so that an exit that begins meanwhile is seen.
  constexpr std::chrono::milliseconds kStep{100};
  const Clock::time_point warn_at = Clock::now() + bound;
  bool warned = false;
  while (!context.WaitUntilFinished(kStep)) {
    if (IsAnsweredOnTheExitingThread(context)) {
      TESK_LOG_WARNING(kPendingContextsLogTag,
                       "Request answered by the thread that exits the process, not waited for, fetch_option=%d",
                       static_cast<int>(context.GetFetchOption()));
      return false;
    }
    if (thread::ProcessExit::PastDeadline()) {
      TESK_LOG_ERROR(kPendingContextsLogTag,
                     "Request not finished as the process exits, no longer waiting, fetch_option=%d",
                     static_cast<int>(context.GetFetchOption()));
      return false;
    }
    // Returning before the operation has completed would let it call into
    // an owner that is being destroyed; so the wait goes on, but it is
    // made visible.
    if (!warned && Clock::now() >= warn_at) {
      warned = true;
      TESK_LOG_WARNING(kPendingContextsLogTag, "Request not finished after %lld ms, still waiting, fetch_option=%d",
                       static_cast<long long>(bound.count()), static_cast<int>(context.GetFetchOption()));
    }
  }
  return true;
}

class PendingContexts::Impl {
 public:
  using ContextSet = std::unordered_set<RequestContext, RequestContext::Hash>;

  std::optional<RequestContext> Add(std::shared_ptr<RequestCallback> callback,
                                    client::CancellationContext context, client::FetchOptions fetch_option) {
    // Shared: registrations run in parallel, but never across a Close.
    std::shared_lock<std::shared_mutex> registration(close_mutex_);
    if (closed_) {
      return std::nullopt;
    }
    RequestContext request = RequestContext::Make(std::move(callback), std::move(context), fetch_option);
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_.insert(request);
    return request;
  }

  void Remove(const RequestContext& context) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      contexts_.erase(context);
    }
    condition_.notify_all();
  }

  // Closes for good: a later Add starts nothing. Allocates nothing. The
  // cancels walk the set after this, not under the same lock: an Add holds
  // the close lock shared until it has inserted, so once this returns no
  // request joins, and the set only loses requests that ended. A walk thus
  // reaches every request that was registered at the close and still runs.
  void Close() {
    std::unique_lock<std::shared_mutex> registration(close_mutex_);
    closed_ = true;
  }

  void Clear() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      contexts_.clear();
    }
    condition_.notify_all();
  }

  // Calls each(context, more) for every registered request, no lock held;
  // `more` tells whether another call follows on this thread. The requests
  // are those of a snapshot that holds its own references; when there is
  // no memory for one (these calls run in destructors: the owner's shutdown
  // must still cancel and wait), the set is walked one request at a time in
  // the order of their states, which allocates nothing. A walk sees the
  // requests that are still registered when it reaches them, so it skips
  // only those that ended (or, in an open registry, joined behind it).
  template <typename Each>
  void ForEach(Each&& each) {
    std::vector<RequestContext> snapshot;
    bool taken = false;
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      snapshot.assign(contexts_.begin(), contexts_.end());
      taken = true;
    } catch (...) {
      thread::LogCaughtException(kPendingContextsLogTag, "A snapshot of the registered requests",
                                 "could not be made, so they are walked one at a time");
    }
    if (taken) {
      for (std::size_t i = 0; i < snapshot.size(); ++i) {
        each(snapshot[i], i + 1 < snapshot.size());
      }
      return;
    }
    std::optional<RequestContext> at = After(nullptr);
    while (at) {
      std::optional<RequestContext> next = After(&*at);
      each(*at, next.has_value());
      at = std::move(next);
    }
  }

  bool WaitForEmpty(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return condition_.wait_for(lock, bound, [this] { return contexts_.empty(); });
  }

  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return contexts_.size();
  }

 private:
  // The registered request that comes first after `after` in the order of
  // their states (the first of all for none); none when no request does.
  // Copying a context shares its state: nothing is allocated.
  std::optional<RequestContext> After(const RequestContext* after) const {
    const RequestContext::Before before;
    std::lock_guard<std::mutex> lock(mutex_);
    const RequestContext* found = nullptr;
    for (const RequestContext& context : contexts_) {
      if ((after == nullptr || before(*after, context)) && (found == nullptr || before(context, *found))) {
        found = &context;
      }
    }
    return found != nullptr ? std::optional<RequestContext>(*found) : std::nullopt;
  }

  std::shared_mutex close_mutex_;
  bool closed_ = false;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  ContextSet contexts_;
};

PendingContexts::PendingContexts() : impl_(std::make_shared<Impl>()) {}

PendingContexts::~PendingContexts() { CancelAllAndWait(); }

std::optional<RequestContext> PendingContexts::AddContext(std::shared_ptr<RequestCallback> callback,
                                                          client::CancellationContext context,
                                                          client::FetchOptions fetch_option) {
  return impl_->Add(std::move(callback), std::move(context), fetch_option);
}

void PendingContexts::Abandon(const RequestContext& context) noexcept {
  try {
    context.MarkFinished();
    Remove(impl_, context);
  } catch (...) {
    thread::LogCaughtException(detail::kStartLogTag, "A request without its completion", "could not be ended");
  }
}

void PendingContexts::Remove(const std::weak_ptr<Impl>& impl, const RequestContext& context) {
  if (auto registry = impl.lock()) {
    registry->Remove(context);
  }
}

void PendingContexts::CancelAll() {
  // The callers are answered one after another on this thread: each but the
  // last is answered as owing the others. Each caller is answered before its
  // operation is cancelled: an operation may answer its cancel at once, on
  // another thread, as a success, and that answer must not reach a caller
  // whose request was cancelled.
  impl_->Close();
  const auto cancel = [](RequestContext& context) {
    CancelQuietly([&context] {
      if (context.GetCallback()) {
        context.GetCallback()->Cancel();
      }
    });
    CancelQuietly([&context] { context.Cancel(); });
    context.MarkFinished();
  };
  impl_->ForEach([&cancel](RequestContext& context, bool more) {
    if (more) {
      const OwedDeliveries::Scope owed;
      cancel(context);
    } else {
      cancel(context);
    }
  });
  impl_->Clear();
}

void PendingContexts::CancelAllAndWait(std::chrono::milliseconds bound) {
  impl_->Close();
  impl_->ForEach([](RequestContext& context, bool /*more*/) { CancelQuietly([&context] { context.Cancel(); }); });
  impl_->ForEach([this, bound](RequestContext& context, bool /*more*/) {
    if (IsAnsweredOnThisThread(context)) {
      // Its callback is running below this call and ends the context once
      // it returns; waiting for it here would wait for ever.
      impl_->Remove(context);
      return;
    }
    if (!WaitForItsEnd(context, bound)) {
      // The exit goes on without it.
      impl_->Remove(context);
    }
  });
  using Clock = thread::ProcessExit::Clock;
  const Clock::time_point now = Clock::now();
  const auto empty_bound = std::chrono::duration_cast<std::chrono::milliseconds>(
      thread::ProcessExit::Bounded(now + bound) - now);
  if (!impl_->WaitForEmpty(std::max(empty_bound, std::chrono::milliseconds(0)))) {
    TESK_LOG_ERROR(kPendingContextsLogTag, "Failed to wait for request to complete");
  }
}

void PendingContexts::CancelAllNoWait() {
  impl_->Close();
  impl_->ForEach([](RequestContext& context, bool /*more*/) { CancelQuietly([&context] { context.Cancel(); }); });
}

bool PendingContexts::CancelPending() {
  bool cancelled = false;
  impl_->ForEach([&cancelled](RequestContext& context, bool /*more*/) {
    if (context.GetFetchOption() != client::CacheOnly) {
      cancelled = true;
      CancelQuietly([&context] { context.Cancel(); });
    }
  });
  return cancelled;
}

std::size_t PendingContexts::GetContextCount() const { return impl_->Count(); }

}  // namespace tesk::quellan::datastore
