#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/client/CancellationToken.h"

namespace tesk::client {

/// A shared cancellation scope for work done in steps. It remembers the token
/// of the step in progress; cancelling the context cancels that step and
/// makes every later step refuse to start. Copies share one state.
class CancellationContext {
 public:
  using ExecuteFuncType = std::function<CancellationToken()>;
  using CancelFuncType = std::function<void()>;

  CancellationContext();

  /// Starts a step unless the context is cancelled. `execute` starts the step
  /// and returns its token, which is kept for a later cancellation; when the
  /// context is cancelled `cancel` runs instead. True when not cancelled.
  bool ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel = nullptr);

  /// Cancels the step in progress and every later one. Only the first call
  /// has an effect.
  void CancelOperation();

  bool IsCancelled() const;

 private:
  struct CancellationContextImpl {
    // Recursive: the step functions may call back into the same context.
    std::recursive_mutex mutex;
    CancellationToken sub_operation;
    bool cancelled = false;
  };

  std::shared_ptr<CancellationContextImpl> impl_;
};

}  // namespace tesk::client
