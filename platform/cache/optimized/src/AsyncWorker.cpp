#include "platform/cache/optimized/AsyncWorker.h"

#include <exception>
#include <system_error>
#include <utility>

#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {

namespace {

/// No exception may leave a worker: a task that throws is logged and ends
/// its run like one that returned.
void RunGuarded(const AsyncWorker::Task& task, const std::atomic<AsyncWorker::State>& state, const std::string& name,
                const std::string& log_tag) {
  try {
    task(state);
  } catch (const std::exception& error) {
    if (logging::Log::IsEnabled(logging::Level::kError, log_tag)) {
      logging::Log::LogMessage(logging::Level::kError, log_tag,
                               StorageLogLine("Run").Arg(name).Text("Task failed").Field("error", error.what()).Str());
    }
  }
}

}  // namespace

AsyncWorker::AsyncWorker(std::string name, std::string log_tag)
    : done_(promise_.get_future().share()), name_(std::move(name)), log_tag_(std::move(log_tag)) {}

AsyncWorker::~AsyncWorker() { Stop(); }

void AsyncWorker::Start(Task task, Task inline_task) {
  Stop();
  // The thread takes `task`; keep what the calling thread would run.
  const Task fallback = inline_task ? std::move(inline_task) : task;
  state_.store(State::kStarted);
  try {
    thread_ = std::thread([this, run = std::move(task)] { Run(run); });
    return;
  } catch (const std::system_error& error) {
    if (logging::Log::IsEnabled(logging::Level::kWarning, log_tag_)) {
      logging::Log::LogMessage(logging::Level::kWarning, log_tag_,
                               StorageLogLine("Start")
                                   .Arg(name_)
                                   .Text("No thread available, running on the calling thread")
                                   .Field("error", error.what())
                                   .Str());
    }
  }
  state_.store(State::kRunning);
  RunGuarded(fallback, state_, name_, log_tag_);
  promise_.set_value();
  state_.store(State::kIdle);
}

void AsyncWorker::Run(const Task& task) {
  State expected = State::kStarted;
  if (!state_.compare_exchange_strong(expected, State::kRunning)) {
    // Stopped before this thread began: the run never happens.
    return;
  }
  RunGuarded(task, state_, name_, log_tag_);
  promise_.set_value();
  state_.store(State::kIdle);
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
  const std::lock_guard<std::mutex> lock(mutex_);
  // An unfulfilled promise is abandoned: its waiters see a broken promise
  // and return.
  promise_ = std::promise<void>();
  done_ = promise_.get_future().share();
}

void AsyncWorker::Wait() {
  std::shared_future<void> done;
  {
    // Stop renews the promise under the mutex after it made the state idle:
    // a run seen here is the one whose promise `done` belongs to.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() == State::kIdle) {
      return;
    }
    done = done_;
  }
  done.wait();
}

}  // namespace tesk::cache
