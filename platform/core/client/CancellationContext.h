#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/client/CancellationToken.h"

namespace tesk::client {

/// A shared cancellation scope for work done in steps. It remembers the token
/// of the step started last; cancelling the context cancels that step and
/// makes every later step refuse to start. Copies share one state.
///
/// No lock is held while a step starts or while a token cancels, so a step
/// may answer (and touch other contexts) inside its start while another
/// thread cancels. A cancel that comes while a step is starting cancels that
/// step's token as soon as its start returns.
class CancellationContext {
 public:
  using ExecuteFuncType = std::function<CancellationToken()>;
  using CancelFuncType = std::function<void()>;

  CancellationContext();

  /// Starts a step unless the context is cancelled. `execute` starts the step
  /// and returns its token, which is kept for a later cancellation unless a
  /// step that began after it has kept its own meanwhile. When the context is
  /// cancelled `cancel` runs instead. True when not cancelled.
  bool ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel = nullptr);

  /// Cancels the step in progress and every later one. Only the first call
  /// has an effect; it does not wait for steps being started on other
  /// threads (their starters cancel them).
  void CancelOperation();

  /// True from the moment a cancel began.
  bool IsCancelled() const;

 private:
  struct CancellationContextImpl {
    // Guards the fields only; never held while a step starts or cancels.
    std::mutex mutex;
    CancellationToken sub_operation;
    // Steps are numbered in the order they began; `sub_operation` holds the
    // token of step `stored_step`. A start that ends after a later step has
    // stored its token must not put back its own, older one.
    std::uint64_t started_steps = 0;
    std::uint64_t stored_step = 0;
    bool cancelled = false;
  };

  std::shared_ptr<CancellationContextImpl> impl_;
};

}  // namespace tesk::client
