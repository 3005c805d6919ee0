#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace tesk::quellan::datastore {

/// Runs a piece of work once for all callers that ask for the same key at
/// the same time. The first caller of a key runs the work on its own
/// thread; callers that arrive with that key while it runs block, without a
/// time limit, and receive a copy of the same (T, E) pair. Once the last
/// caller of the cycle has left, the key is forgotten: nothing is cached.
///
/// Failures travel in E. Work that throws still ends its cycle: the entry is
/// removed and every caller of the cycle, the first included, receives the
/// exception.
///
/// What a caller's cancel does to the shared work: nothing. The work runs
/// on the first caller's thread and takes no cancellation context, so no
/// caller's cancel can end it for the others; it runs to its end and every
/// caller of the cycle gets its result. Work that a caller may cancel
/// belongs in SharedWaiters instead.
///
/// Any thread may call Run; different keys never wait for each other. T
/// should be cheap to copy (one copy per caller).
template <typename T, typename E>
class RequestsMerger {
 public:
  using Result = std::pair<T, E>;

  /// The result of the current cycle of `key`; `work` is a callable without
  /// arguments that answers a Result.
  template <typename Work>
  Result Run(const std::string& key, Work&& work) {
    std::shared_ptr<PendingTask> task;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = pending_.find(key);
      if (found == pending_.end()) {
        task = std::make_shared<PendingTask>();
        pending_.emplace(key, task);
        first = true;
      } else {
        task = found->second;
      }
      // Counted under the lock, so the last leaver of a cycle can never
      // miss a caller that has already found the task.
      ++task->waiters;
    }
    Leave leave{*this, key, task};

    if (!first) {
      return task->future.get();
    }
    try {
      Result result = std::forward<Work>(work)();
      task->promise.set_value(result);
      return result;
    } catch (...) {
      task->promise.set_exception(std::current_exception());
      throw;
    }
  }

  /// The number of keys with a cycle in progress.
  std::size_t GetPendingCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
  }

  /// The number of callers in the cycles in progress, over every key: those
  /// running the work and those waiting for its answer.
  std::size_t GetCallerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t callers = 0;
    for (const auto& [key, task] : pending_) {
      callers += task->waiters;
    }
    return callers;
  }

 private:
  struct PendingTask {
    std::promise<Result> promise;
    std::shared_future<Result> future = promise.get_future().share();
    std::uint32_t waiters = 0;
  };

  // Leaves the cycle however Run ends; the last caller removes the entry,
  // and only its own: a newer cycle of the key stays.
  struct Leave {
    RequestsMerger& merger;
    const std::string& key;
    const std::shared_ptr<PendingTask>& task;

    ~Leave() {
      std::lock_guard<std::mutex> lock(merger.mutex_);
      if (--task->waiters != 0) {
        return;
      }
      auto found = merger.pending_.find(key);
      if (found != merger.pending_.end() && found->second == task) {
        merger.pending_.erase(found);
      }
    }
  };

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<PendingTask>> pending_;
};

}  // namespace tesk::quellan::datastore
