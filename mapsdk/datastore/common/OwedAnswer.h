#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// A caller's callback, owed one answer. Held from an asynchronous call's
/// first step (before its wrappers, registration and queuing are made) to
/// its last answer, shared by every path that may answer: the work's end,
/// and each path that breaks off (a throw, out of memory; a task that threw;
/// a continuation dropped unrun), which answers it itself in its catch
/// block rather than trusting another object to. Only once: every path
/// takes the callback out first; one that finds it taken does nothing.
/// Thread-safe.
template <typename Response>
class OwedAnswer {
 public:
  using Callback = std::function<void(Response)>;

  explicit OwedAnswer(Callback callback) : callback_(std::move(callback)) {}

  /// The callback, for the one answer; empty once taken. Allocates nothing.
  Callback Take() noexcept {
    if (taken_.exchange(true)) {
      return nullptr;
    }
    return std::move(callback_);
  }

  /// Answers `response` on the calling thread unless answered before. A
  /// callback that throws is logged under `log_tag` and `what`: its answer
  /// was given. Throws nothing, so a catch block may answer through it.
  void Answer(Response response, const char* log_tag, const char* what) noexcept {
    Callback callback = Take();
    if (!callback) {
      return;
    }
    thread::RunOrFail(
        log_tag, what, [&] { callback(std::move(response)); }, [](const std::string& /*cause, logged*/) {});
  }

 private:
  std::atomic<bool> taken_{false};
  Callback callback_;
};

}  // namespace tesk::quellan::datastore
