#include "platform/core/client/CancellationContext.h"

#include <utility>

namespace tesk::client {

CancellationContext::CancellationContext() : impl_(std::make_shared<CancellationContextImpl>()) {}

bool CancellationContext::ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel) {
  if (!impl_) {
    return true;
  }
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (impl_->cancelled) {
    if (cancel) {
      cancel();
    }
    return false;
  }
  if (execute) {
    impl_->sub_operation = execute();
  }
  return true;
}

void CancellationContext::CancelOperation() {
  if (!impl_) {
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (impl_->cancelled) {
    return;
  }
  // The token's function may re-enter this context (an answer that resets
  // the operation's token): it runs from a local copy, so replacing the
  // stored token meanwhile cannot destroy the function that is running.
  const CancellationToken current = std::move(impl_->sub_operation);
  impl_->sub_operation = CancellationToken();
  current.Cancel();
  impl_->sub_operation = CancellationToken();
  impl_->cancelled = true;
}

bool CancellationContext::IsCancelled() const {
  if (!impl_) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->cancelled;
}

}  // namespace tesk::client
