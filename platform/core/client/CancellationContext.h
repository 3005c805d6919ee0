#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/client/CancellationToken.h"

namespace tesk::client {

/// A shared cancellation scope for work done in steps. It remembers the token
/// of the step started last; cancelling the context cancels that step and
/// makes every later step refuse to start. Copies share one state.
///
/// No lock is held while a step starts or while a token cancels, so a step
/// may answer (and touch other contexts) inside its start while another
/// thread cancels. A cancel that comes while a step is starting cancels that
/// step's token as soon as its start returns; work that the start already
/// set going runs on uncancelled until then and may answer success after
/// the cancel. So a step made of several tasks stores a token first (one
/// that its tasks join as they begin) and queues the tasks afterwards.
///
/// The promise every token relies on: once ExecuteOrCancelled has returned
/// (its step stored its token, replaced an older one, or found the context
/// cancelled), no cancel of a token that this context was given earlier is
/// still running. A step that meets a cancel in flight waits for it to end,
/// holding no lock, so a step may end and let go of what its token touches
/// as soon as its next ExecuteOrCancelled (often a reset to an empty token)
/// returns. A thread that is itself running a cancel of this context never
/// waits (a token may start or reset a step of its own context, directly or
/// through other contexts). Hence a token must not wait for another thread
/// that may start or reset a step of the same context: that thread waits
/// for the token. The promise covers tokens the context was given (stored,
/// or being cancelled by their starter); a start still running when the
/// cancel came cancels its token when its execute function returns, and a
/// step ending meanwhile on another thread does not wait for that start.
class CancellationContext {
 public:
  using ExecuteFuncType = std::function<CancellationToken()>;
  using CancelFuncType = std::function<void()>;

  CancellationContext();

  /// Starts a step unless the context is cancelled. `execute` starts the step
  /// and returns its token, which is kept for a later cancellation unless a
  /// step that began after it has kept its own meanwhile. When the context is
  /// cancelled `cancel` runs instead, once no cancel is in flight. True when
  /// not cancelled.
  bool ExecuteOrCancelled(const ExecuteFuncType& execute, const CancelFuncType& cancel = nullptr);

  /// Cancels the step in progress and every later one. Only the first call
  /// has an effect; it does not wait for steps being started on other
  /// threads (their starters cancel them). Allocates nothing. A token whose
  /// cancel throws lets the exception out of here (and out of the
  /// ExecuteOrCancelled whose start met the cancel); the context stays
  /// cancelled and that cancel counts as ended, so no step waits for it. The
  /// cancel may let go of the last owner of this context.
  void CancelOperation();

  /// True from the moment a cancel began.
  bool IsCancelled() const;

  /// For tests: the moments at which a test pause runs.
  enum class Moment {
    // On a starting thread, after its step's token was stored.
    kTokenStored,
    // On the cancelling thread, after the cancel took the stored token and
    // before it runs it.
    kTokenTaken,
    // On a starting thread, before it waits for a cancel in flight.
    kWaitingForCancel,
  };
  /// For tests: `pause` runs at each moment above, on every context. Null
  /// (none) in use.
  static void SetTestPause(void (*pause)(Moment));

 private:
  // A thread's place among those cancelling a token of one context. It lives
  // on that thread's stack for the length of the cancel, so a cancel
  // allocates nothing: it runs when memory has run out too, and it ends
  // even when the token's cancel throws.
  struct CancelEntry {
    std::thread::id thread;
    CancelEntry* next = nullptr;
  };
  class CancelInFlight;

  struct CancellationContextImpl {
    // Guards the fields only; never held while a step starts or cancels.
    std::mutex mutex;
    // Signalled whenever a cancel in flight ends.
    std::condition_variable cancel_ended;
    CancellationToken sub_operation;
    // Steps are numbered in the order they began; `sub_operation` holds the
    // token of step `stored_step`. A start that ends after a later step has
    // stored its token must not put back its own, older one.
    std::uint64_t started_steps = 0;
    std::uint64_t stored_step = 0;
    bool cancelled = false;
    // One entry per token being cancelled, naming the thread that runs it;
    // each entry lives on that thread's stack.
    CancelEntry* cancelling = nullptr;
  };

  // Waits, with `lock` held on entry and exit, until no token of this
  // context is being cancelled; at once when this thread is cancelling one.
  static void WaitForCancels(CancellationContextImpl& impl, std::unique_lock<std::mutex>& lock);
  static void EndCancel(CancellationContextImpl& impl, const CancelEntry& entry);

  std::shared_ptr<CancellationContextImpl> impl_;
};

}  // namespace tesk::client
