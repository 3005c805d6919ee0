#include "platform/core/client/CancellationContext.h"

#include <algorithm>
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

void CancellationContext::WaitForCancels(CancellationContextImpl& impl, std::unique_lock<std::mutex>& lock) {
  if (impl.cancelling.empty()) {
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  if (std::find(impl.cancelling.begin(), impl.cancelling.end(), self) != impl.cancelling.end()) {
    // Inside a cancel of this context: the token re-entered it.
    return;
  }
  lock.unlock();
  Pause(Moment::kWaitingForCancel);
  lock.lock();
  impl.cancel_ended.wait(lock, [&impl] { return impl.cancelling.empty(); });
}

void CancellationContext::EndCancel(CancellationContextImpl& impl) {
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    const auto entry = std::find(impl.cancelling.begin(), impl.cancelling.end(), std::this_thread::get_id());
    if (entry != impl.cancelling.end()) {
      impl.cancelling.erase(entry);
    }
  }
  impl.cancel_ended.notify_all();
}

bool CancellationContext::ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel) {
  if (!impl_) {
    return true;
  }
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (impl_->cancelled) {
    WaitForCancels(*impl_, lock);
    lock.unlock();
    if (cancel) {
      cancel();
    }
    return false;
  }
  const std::uint64_t step = ++impl_->started_steps;
  lock.unlock();
  if (!execute) {
    return true;
  }
  CancellationToken token = execute();
  lock.lock();
  if (!impl_->cancelled) {
    const bool stored = step > impl_->stored_step;
    if (stored) {
      impl_->stored_step = step;
      std::swap(impl_->sub_operation, token);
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
  impl_->cancelling.push_back(std::this_thread::get_id());
  lock.unlock();
  token.Cancel();
  EndCancel(*impl_);
  lock.lock();
  WaitForCancels(*impl_, lock);
  lock.unlock();
  return true;
}

void CancellationContext::CancelOperation() {
  if (!impl_) {
    return;
  }
  CancellationToken current;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->cancelled) {
      return;
    }
    impl_->cancelled = true;
    current = std::move(impl_->sub_operation);
    impl_->sub_operation = CancellationToken();
    impl_->cancelling.push_back(std::this_thread::get_id());
  }
  Pause(Moment::kTokenTaken);
  // Outside the lock: the token may answer through this context or cancel
  // others whose steps answer into this one.
  current.Cancel();
  EndCancel(*impl_);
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
