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
  bool CancelAll();

  /// Cancels every pending context, empties the set and waits for each
  /// context's work to finish, at most `timeout` each.
  bool CancelAllAndWait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

 private:
  using TaskSet = std::unordered_set<TaskContext, TaskContext::Hash>;

  mutable std::mutex mutex_;
  TaskSet tasks_;
};

}  // namespace tesk::client
