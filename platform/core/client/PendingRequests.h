#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

#include "platform/core/client/TaskContext.h"

namespace tesk::client {

/// The task contexts a component has started and not yet finished, so that
/// it can cancel them all, and wait for them, when it shuts down.
class PendingRequests {
 public:
  void Insert(const TaskContext& task);
  void Remove(const TaskContext& task);
  std::size_t GetTaskCount() const;

  /// Cancels every pending context; they leave the set as their tasks run.
  /// Throws nothing, so owners call it from their destructors: a cancel
  /// that throws, or cannot be had for want of memory, is logged, and its
  /// context runs on and answers as it would have.
  bool CancelAll() noexcept;

  /// Cancels every pending context, empties the set and waits for each
  /// context's work to finish, at most `timeout` each. Throws nothing, as
  /// CancelAll.
  bool CancelAllAndWait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) noexcept;

 private:
  using TaskSet = std::unordered_set<TaskContext, TaskContext::Hash>;

  mutable std::mutex mutex_;
  TaskSet tasks_;
};

}  // namespace tesk::client
