#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tesk::cache {

/// One background thread of a storage that runs one task at a time. A
/// task gets the worker's state and, when it can take long, stops as soon
/// as the state is no longer kRunning: Stop sets it to kIdle and joins.
class AsyncWorker {
 public:
  enum class State : std::uint8_t {
    kIdle = 0,
    kStarted = 1,
    kRunning = 2,
  };

  using Task = std::function<void(const std::atomic<State>& state)>;

  /// Its warnings go out under `log_tag`, its owner's tag.
  explicit AsyncWorker(std::string name, std::string log_tag = "AsyncWorker");
  /// Stops and joins.
  ~AsyncWorker();

  AsyncWorker(const AsyncWorker&) = delete;
  AsyncWorker& operator=(const AsyncWorker&) = delete;

  /// Stops a previous run, then runs `task` on a new thread. When the
  /// platform gives no thread, logs a warning and runs the task on the
  /// calling thread before returning: `inline_task` when given (for a task
  /// that must not take a lock the caller holds), else `task`.
  void Start(Task task, Task inline_task = {});
  /// Asks a running task to end and joins the thread. A task stopped before
  /// its thread began never runs. Allocates nothing, so it may run in a
  /// destructor when memory has run out.
  void Stop();
  /// Waits, without a time limit, until the current run ends or is
  /// stopped; returns at once while idle.
  void Wait();

  State GetState() const { return state_.load(); }
  const std::string& Name() const { return name_; }

 private:
  /// Switches kStarted to kRunning and, only then, runs the task.
  void Run(const Task& task);
  /// Marks the run over and wakes the waiters.
  void Finish();

  std::thread thread_;
  std::atomic<State> state_{State::kIdle};
  /// Guards running_, which Wait waits on from other threads.
  std::mutex mutex_;
  std::condition_variable finished_;
  /// From Start until the run ended, or was stopped and its thread joined.
  bool running_ = false;
  std::string name_;
  std::string log_tag_;
};

}  // namespace tesk::cache
