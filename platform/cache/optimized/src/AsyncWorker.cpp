#include "platform/cache/optimized/AsyncWorker.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {

namespace {

/// No exception may leave a worker: a task that throws is logged and ends
/// its run like one that returned. A line that cannot be made, for want of
/// memory, is dropped.
void RunGuarded(const AsyncWorker::Task& task, const std::atomic<AsyncWorker::State>& state, const std::string& name,
                const std::string& log_tag) {
  try {
    task(state);
  } catch (const std::exception& error) {
    try {
      if (logging::Log::IsEnabled(logging::Level::kError, log_tag)) {
        logging::Log::LogMessage(logging::Level::kError, log_tag,
                                 StorageLogLine("Run").Arg(name).Text("Task failed").Field("error", error.what()).Str());
      }
    } catch (...) {
    }
  }
}

}  // namespace

AsyncWorker::AsyncWorker(std::string name, std::string log_tag)
    : name_(std::move(name)), log_tag_(std::move(log_tag)) {}

AsyncWorker::~AsyncWorker() { Stop(); }

void AsyncWorker::Start(Task task, Task inline_task) {
  Stop();
  // The thread takes `task`; keep what the calling thread would run.
  const Task fallback = inline_task ? std::move(inline_task) : task;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
  }
  state_.store(State::kStarted);
  try {
    thread_ = std::thread([this, run = std::move(task)] { Run(run); });
    return;
  } catch (const std::system_error& error) {
    try {
      if (logging::Log::IsEnabled(logging::Level::kWarning, log_tag_)) {
        logging::Log::LogMessage(logging::Level::kWarning, log_tag_,
                                 StorageLogLine("Start")
                                     .Arg(name_)
                                     .Text("No thread available, running on the calling thread")
                                     .Field("error", error.what())
                                     .Str());
      }
    } catch (...) {
    }
  } catch (...) {
    // No run began (out of memory): nobody may wait for one.
    Finish();
    throw;
  }
  state_.store(State::kRunning);
  RunGuarded(fallback, state_, name_, log_tag_);
  Finish();
}

void AsyncWorker::Run(const Task& task) {
  State expected = State::kStarted;
  if (!state_.compare_exchange_strong(expected, State::kRunning)) {
    // Stopped before this thread began: the run never happens.
    return;
  }
  RunGuarded(task, state_, name_, log_tag_);
  Finish();
}

void AsyncWorker::Finish() {
  state_.store(State::kIdle);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  finished_.notify_all();
}

void AsyncWorker::Stop() {
  state_.store(State::kIdle);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A task cannot join its own thread; the next Stop from outside does.
      return;
    }
    thread_.join();
  }
  // A run stopped before its thread began never finishes by itself.
  Finish();
}

void AsyncWorker::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return !running_; });
}

}  // namespace tesk::cache
