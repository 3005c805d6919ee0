#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "mapsdk/datastore/client/CancelFunctionRegistry.h"

namespace tesk::quellan::datastore {

/// The shared state of an operation fanned out over sub-operations whose
/// caller must be answered once: by the normal completion or by a cancel,
/// whichever comes first. The exchange on the finished flag alone decides.
///
/// Thread-safe. Cancel runs the sub-operations' cancel functions under the
/// state's mutex (and the registry's): they must not call back into it.
class FanOutCancelState {
 public:
  /// Registers a sub-operation's cancel function.
  std::uint64_t AddCancelFunction(CancelFunctionRegistry::CancelFunction function);

  /// Nothing once finished. Otherwise marks the operation cancelled, cancels
  /// every sub-operation, and runs `answer_cancelled` when this call is the
  /// one that finishes the operation.
  void Cancel(const std::function<void()>& answer_cancelled);

  /// True for the one caller that finishes the operation; a normal
  /// completion answers its caller only then.
  bool Finish() { return !finished_.exchange(true); }

  bool IsCancelled() const { return cancelled_.load(); }
  bool IsFinished() const { return finished_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  CancelFunctionRegistry registry_;
};

}  // namespace tesk::quellan::datastore
