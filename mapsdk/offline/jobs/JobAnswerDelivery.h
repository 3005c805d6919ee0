#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "mapsdk/datastore/common/AnswerCourier.h"
#include "platform/core/thread/TaskFailure.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// How a job's answer reaches its caller, made when the job is accepted, so
/// that giving the answer once the job has finished needs no memory, and no
/// thread waits for memory to give it.
///
/// The answer is given from a task on `scheduler`, so that the caller's
/// callback never runs inside the step that finished the job (there a
/// caller that waits for the job's other requests, as its clean-up does,
/// would wait for answers that the same thread has yet to deliver). That
/// task is made here. A scheduler that does not take it (its queue cannot
/// grow for want of memory, or it throws anything else) has the answer given
/// by the library's AnswerCourier instead, whose place for it is made here
/// too; the cause is logged under `log_tag` as an error naming `task`. So is
/// an answer whose task the scheduler drops unrun (as it closes): the task
/// is handed over by move and no copy stays here, so a scheduler that
/// copies its tasks has the answer given once its last copy goes.
/// Without a scheduler the answer is given on the delivering thread. Either
/// way the caller gets the job's own answer, once.
template <typename Response>
class JobAnswerDelivery {
  static_assert(std::is_nothrow_move_constructible_v<Response>, "an answer is handed on without memory");

 public:
  using Callback = std::function<void(Response)>;

  /// Throws std::bad_alloc, or std::system_error when the courier's thread
  /// cannot be started: the job is then not accepted. `log_tag` and `task`
  /// must outlive the delivery (literals).
  JobAnswerDelivery(std::shared_ptr<thread::TaskScheduler> scheduler, const char* log_tag, const char* task)
      : scheduler_(std::move(scheduler)), parcel_(std::make_shared<Parcel>(log_tag, task)) {
    if (scheduler_) {
      courier_ = &AnswerCourier::Get();
      task_ = [task = std::make_shared<Task>(parcel_, *courier_)] { task->Run(); };
    }
  }

  JobAnswerDelivery(const JobAnswerDelivery&) = delete;
  JobAnswerDelivery& operator=(const JobAnswerDelivery&) = delete;

  /// Gives `answer` to `callback` as said above. Meant once per job: a
  /// later call (nothing prepared is left for it) gives its answer on the
  /// calling thread. Allocates nothing of its own and throws nothing; what
  /// the callback throws is logged, never passed on.
  void Deliver(Callback callback, Response answer) noexcept {
    if (delivered_.exchange(true)) {
      parcel_->GiveHere(std::move(callback), std::move(answer));
      return;
    }
    parcel_->Hold(std::move(callback), std::move(answer));
    if (!scheduler_) {
      parcel_->Give();
      return;
    }
    // Handed over whole: the scheduler's copies are then the task's only
    // holders, so the last of them dropped unrun hands the answer to the
    // courier (one left here would keep it from the courier for good).
    // This one goes when Deliver returns.
    thread::TaskScheduler::CallFuncType task = std::move(task_);
    try {
      scheduler_->EnqueueTask(std::move(task), thread::TaskScheduler::kDefaultPriority);
      return;
    } catch (...) {
      thread::LogCaughtException(parcel_->log_tag, parcel_->task,
                                 "could not be queued, so a thread of the library's own gives it");
    }
    // A scheduler that queued the task and threw after has its task find
    // the answer given already.
    parcel_->PostOnce(parcel_, *courier_);
  }

 private:
  class Parcel final : public AnswerCourier::Parcel {
   public:
    Parcel(const char* tag, const char* what) : log_tag(tag), task(what) {}

    void Hold(Callback callback, Response answer) noexcept {
      callback_ = std::move(callback);
      answer_.emplace(std::move(answer));
      held_.store(true);
    }

    // Whether an answer is held and not given yet.
    bool Owed() const noexcept { return held_.load() && !given_.load(); }

    // Hands `self` to the courier, once: a task dropped after the delivery
    // posted it finds it there already.
    void PostOnce(const std::shared_ptr<Parcel>& self, AnswerCourier& courier) noexcept {
      if (!posted_.exchange(true)) {
        courier.Post(self);
      }
    }

    void Give() noexcept override {
      if (given_.exchange(true)) {
        return;
      }
      // Taken out first: what the callback captured (the job itself, often)
      // is let go of once it has run, whoever still holds this parcel.
      Callback callback = std::move(callback_);
      callback_ = nullptr;
      std::optional<Response> answer = std::move(answer_);
      answer_.reset();
      if (callback && answer) {
        GiveHere(std::move(callback), std::move(*answer));
      }
    }

    void GiveHere(Callback callback, Response answer) noexcept {
      thread::RunOrFail(
          log_tag, task, [&] { callback(std::move(answer)); }, [](const std::string& /*cause, logged*/) {});
    }

    const char* const log_tag;
    const char* const task;

   private:
    Callback callback_;
    std::optional<Response> answer_;
    std::atomic<bool> held_{false};
    std::atomic<bool> given_{false};
    std::atomic<bool> posted_{false};
  };

  // The scheduler's task: gives the answer when it runs. Dropped unrun (a
  // scheduler that closes drops the tasks it still holds), it has the
  // courier give the answer, which is never lost with it. Its copies share
  // one Task: the last of them to go decides.
  class Task {
   public:
    Task(std::shared_ptr<Parcel> parcel, AnswerCourier& courier) : parcel_(std::move(parcel)), courier_(courier) {}
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
      if (parcel_->Owed()) {
        parcel_->PostOnce(parcel_, courier_);
      }
    }

    void Run() noexcept { parcel_->Give(); }

   private:
    std::shared_ptr<Parcel> parcel_;
    AnswerCourier& courier_;
  };

  std::shared_ptr<thread::TaskScheduler> scheduler_;
  std::shared_ptr<Parcel> parcel_;
  AnswerCourier* courier_ = nullptr;
  thread::TaskScheduler::CallFuncType task_;
  std::atomic<bool> delivered_{false};
};

}  // namespace tesk::quellan::datastore
