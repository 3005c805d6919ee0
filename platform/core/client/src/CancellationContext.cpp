#include "platform/core/client/CancellationContext.h"

#include <atomic>
#include <utility>

namespace tesk::client {
namespace {

std::atomic<void (*)(CancellationContext::Moment)> g_test_pause{nullptr};

void Pause(CancellationContext::Moment moment) {
  if (const auto pause = g_test_pause.load()) {
    pause(moment);
  }
}

}  // namespace

CancellationContext::CancellationContext() : impl_(std::make_shared<CancellationContextImpl>()) {}

void CancellationContext::SetTestPause(void (*pause)(Moment)) { g_test_pause.store(pause); }

// This thread's entry among the cancelling ones, from its making (under the
// context's lock) until it leaves scope, a throw of the token's cancel
// included: a cancel that threw is no longer running, and a start waiting
// for it must not wait for good.
class CancellationContext::CancelInFlight {
 public:
  // Call with the context's lock held.
  explicit CancelInFlight(CancellationContextImpl& impl) : impl_(impl) {
    entry_.thread = std::this_thread::get_id();
    entry_.next = impl_.cancelling;
    impl_.cancelling = &entry_;
  }
  // Call without the lock.
  ~CancelInFlight() { EndCancel(impl_, entry_); }
  CancelInFlight(const CancelInFlight&) = delete;
  CancelInFlight& operator=(const CancelInFlight&) = delete;

 private:
  CancellationContextImpl& impl_;
  CancelEntry entry_;
};

void CancellationContext::WaitForCancels(CancellationContextImpl& impl, std::unique_lock<std::mutex>& lock) {
  if (impl.cancelling == nullptr) {
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const CancelEntry* entry = impl.cancelling; entry != nullptr; entry = entry->next) {
    if (entry->thread == self) {
      // Inside a cancel of this context: the token re-entered it.
      return;
    }
  }
  lock.unlock();
  Pause(Moment::kWaitingForCancel);
  lock.lock();
  impl.cancel_ended.wait(lock, [&impl] { return impl.cancelling == nullptr; });
}

void CancellationContext::EndCancel(CancellationContextImpl& impl, const CancelEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    for (CancelEntry** link = &impl.cancelling; *link != nullptr; link = &(*link)->next) {
      if (*link == &entry) {
        *link = entry.next;
        break;
      }
    }
  }
  impl.cancel_ended.notify_all();
}

bool CancellationContext::ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel) {
  // Held here, not read from the member: the step or cancel may let go of
  // the last owner of this context, and the cancel's end still uses it.
  const std::shared_ptr<CancellationContextImpl> impl = impl_;
  if (!impl) {
    return true;
  }
  std::unique_lock<std::mutex> lock(impl->mutex);
  if (impl->cancelled) {
    WaitForCancels(*impl, lock);
    lock.unlock();
    if (cancel) {
      cancel();
    }
    return false;
  }
  const std::uint64_t step = ++impl->started_steps;
  lock.unlock();
  if (!execute) {
    return true;
  }
  CancellationToken token = execute();
  lock.lock();
  if (!impl->cancelled) {
    const bool stored = step > impl->stored_step;
    if (stored) {
      impl->stored_step = step;
      std::swap(impl->sub_operation, token);
    }
    // The replaced token leaves in `token` and is dropped outside the lock:
    // what it captured may call back into this context.
    lock.unlock();
    if (stored) {
      Pause(Moment::kTokenStored);
    }
    return true;
  }
  // The cancel came while this step was starting and could not reach it.
  {
    const CancelInFlight in_flight(*impl);
    lock.unlock();
    token.Cancel();
  }
  lock.lock();
  WaitForCancels(*impl, lock);
  lock.unlock();
  return true;
}

void CancellationContext::CancelOperation() {
  // Held here, not read from the member: the step or cancel may let go of
  // the last owner of this context, and the cancel's end still uses it.
  const std::shared_ptr<CancellationContextImpl> impl = impl_;
  if (!impl) {
    return;
  }
  CancellationToken current;
  std::unique_lock<std::mutex> lock(impl->mutex);
  if (impl->cancelled) {
    return;
  }
  impl->cancelled = true;
  current = std::move(impl->sub_operation);
  impl->sub_operation = CancellationToken();
  {
    const CancelInFlight in_flight(*impl);
    lock.unlock();
    Pause(Moment::kTokenTaken);
    // Outside the lock: the token may answer through this context or cancel
    // others whose steps answer into this one.
    current.Cancel();
  }
  // `current` is dropped after the cancel ended: what it captured may be the
  // last reference to an owner whose destruction waits for other threads.
}

bool CancellationContext::IsCancelled() const {
  if (!impl_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace tesk::client
