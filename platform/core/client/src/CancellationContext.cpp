#include "platform/core/client/CancellationContext.h"

#include <utility>

namespace tesk::client {

CancellationContext::CancellationContext() : impl_(std::make_shared<CancellationContextImpl>()) {}

bool CancellationContext::ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel) {
  if (!impl_) {
    return true;
  }
  std::uint64_t step = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->cancelled) {
      step = ++impl_->started_steps;
    }
  }
  if (step == 0) {
    if (cancel) {
      cancel();
    }
    return false;
  }
  if (!execute) {
    return true;
  }
  CancellationToken token = execute();
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->cancelled) {
      if (step > impl_->stored_step) {
        impl_->stored_step = step;
        // The replaced token leaves in `token` and is dropped outside the
        // lock: what it captured may call back into this context.
        std::swap(impl_->sub_operation, token);
      }
      return true;
    }
  }
  // The cancel came while this step was starting and could not reach it.
  token.Cancel();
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
  }
  // Outside the lock: the token may answer through this context or cancel
  // others whose steps answer into this one.
  current.Cancel();
}

bool CancellationContext::IsCancelled() const {
  if (!impl_) {
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace tesk::client
