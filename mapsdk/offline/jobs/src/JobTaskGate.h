#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tesk::quellan::datastore {

/// The door through which a job's own scheduler tasks reach the job. A task
/// runs its body only while the gate is open; Close shuts it and waits for
/// the bodies running on other threads (not for queued tasks: those find the
/// gate shut when they run and do nothing). A body may close its own gate.
/// Shared by the job and its queued tasks; any thread.
class JobTaskGate {
 public:
  /// Runs `body` unless the gate is shut; false when it did not run.
  bool Run(const std::function<void()>& body);
  void Close();
  bool IsClosed();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  std::size_t running_ = 0;
};

}  // namespace tesk::quellan::datastore
