#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/core/client/TaskContext.h"

namespace tesk::client {

/// The task contexts a component has started and not yet finished, so that
/// it can cancel them all, and wait for them, when it shuts down.
class PendingRequests {
 public:
  void Insert(const TaskContext& task);
  void Remove(const TaskContext& task);
  std::size_t GetTaskCount() const;

  /// Cancels every pending context; they leave the set as their tasks run,
  /// never here. Throws nothing, so owners call it from their destructors:
  /// a cancel that throws, or cannot be had for want of memory, is logged,
  /// and its context runs on and answers as it would have. Without memory
  /// for a list of the contexts it reaches them one at a time in the set
  /// itself; a context inserted meanwhile stays in the set, uncancelled.
  bool CancelAll() noexcept;

  /// Cancels every pending context, empties the set and waits for each
  /// context's work to finish, at most `timeout` each. Throws nothing, as
  /// CancelAll.
  bool CancelAllAndWait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) noexcept;

 private:
  /// Cancels `task`'s token; a cancel that throws is logged.
  static void Cancel(const TaskContext& task) noexcept;

  /// Each context with the number of the last cancel pass that reached it
  /// one at a time (or that stood when it was inserted): room made when it
  /// is registered, so a cancel without memory needs none.
  using TaskSet = std::unordered_map<TaskContext, std::uint64_t, TaskContext::Hash>;

  mutable std::mutex mutex_;
  TaskSet tasks_;
  std::uint64_t passes_ = 0;
};

}  // namespace tesk::client
