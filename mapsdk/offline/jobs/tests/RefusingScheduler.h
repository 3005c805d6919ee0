#pragma once

#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore::job_test {

/// A caller's scheduler that runs its tasks on `inner`, but whose
/// EnqueueTask throws std::bad_alloc while `refuse` holds, as a queue that
/// cannot grow does once memory is spent. `refuse` runs on the queueing
/// thread.
class RefusingScheduler : public thread::TaskScheduler {
 public:
  RefusingScheduler(std::shared_ptr<thread::TaskScheduler> inner, std::function<bool()> refuse)
      : inner_(std::move(inner)), refuse_(std::move(refuse)) {}

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    if (refuse_()) {
      throw std::bad_alloc();
    }
    inner_->EnqueueTask(std::move(task), priority);
  }

 private:
  std::shared_ptr<thread::TaskScheduler> inner_;
  std::function<bool()> refuse_;
};

}  // namespace tesk::quellan::datastore::job_test
