#pragma once

#include <cstdint>
#include <functional>

namespace tesk::thread {

/// Runs tasks in the background, higher priorities first.
class TaskScheduler {
 public:
  using CallFuncType = std::function<void()>;
  static constexpr std::uint32_t kDefaultPriority = 500;

  virtual ~TaskScheduler() = default;

  virtual void EnqueueTask(CallFuncType&& task, std::uint32_t priority) = 0;
  virtual void EnqueueTask(CallFuncType&& task) { EnqueueTask(std::move(task), kDefaultPriority); }
};

}  // namespace tesk::thread
