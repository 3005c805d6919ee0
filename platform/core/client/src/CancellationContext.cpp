#include "platform/core/client/CancellationContext.h"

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
  impl_->sub_operation.Cancel();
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
