#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/ErrorCode.h"
#include "platform/core/thread/Condition.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/ProcessExit.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::client {

/// One scheduled request: the work, the callback that receives its answer and
/// the cancellation scope it runs in. The callback runs at most once. Copies
/// are handles to the same request; equality and hashing are by identity.
class TaskContext {
 public:
  /// `execute` takes a CancellationContext and answers an ApiResponse;
  /// `callback` receives that answer, or a "Cancelled" error, or, when
  /// `execute` throws, a kUnknown error whose message names the cause.
  template <typename Exec, typename Callback>
  static TaskContext Create(Exec execute, Callback callback, CancellationContext context = CancellationContext()) {
    using Response = std::invoke_result_t<Exec, CancellationContext>;
    TaskContext task;
    task.impl_ = std::make_shared<TaskContextImpl<Response>>(std::move(execute), std::move(callback),
                                                            std::move(context));
    return task;
  }

  /// Runs the work once and delivers the answer; later calls do nothing.
  void Execute() const { impl_->Execute(); }

  /// Delivers `error` as the answer without running the work (a task that
  /// could not be queued), unless the context has executed already; it then
  /// counts as executed. Giving the answer allocates nothing beyond what
  /// the callback does; what the callback throws is logged, not let out.
  void AnswerUnrun(ApiError error) const noexcept { impl_->AnswerUnrun(std::move(error)); }

  /// Cancels the work and waits up to `timeout` for Execute to finish. True
  /// when it finished (or had already). Called from inside the request's own
  /// work or callback (its owner dropped there), it cancels and does not
  /// wait: Execute ends once that call returns. Once the process exits
  /// (thread::ProcessExit), it answers true at once for work that the
  /// exiting thread runs (that work never ends, so the caller must not rely
  /// on it having finished), and otherwise waits no longer than the exit's
  /// deadline (false then, with Execute perhaps still running). Throws
  /// nothing, so an owner may call it from its destructor: a cancel that
  /// throws (the work's token out of memory) is logged, and the work, which
  /// then runs on uncancelled, is waited for all the same.
  bool BlockingCancel(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) const noexcept {
    return impl_->BlockingCancel(timeout);
  }

  CancellationToken CancelToken() const { return impl_->CancelToken(); }

  bool operator==(const TaskContext& other) const { return impl_ == other.impl_; }
  bool operator!=(const TaskContext& other) const { return impl_ != other.impl_; }

  struct Hash {
    std::size_t operator()(const TaskContext& task) const { return std::hash<const void*>{}(task.impl_.get()); }
  };

 private:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual void Execute() = 0;
    virtual void AnswerUnrun(ApiError&& error) noexcept = 0;
    virtual bool BlockingCancel(std::chrono::milliseconds timeout) noexcept = 0;
    virtual CancellationToken CancelToken() = 0;
  };

  template <typename Response>
  class TaskContextImpl final : public Impl {
   public:
    using ExecuteFunc = std::function<Response(CancellationContext)>;
    using CallbackFunc = std::function<void(Response)>;

    TaskContextImpl(ExecuteFunc execute, CallbackFunc callback, CancellationContext context)
        : execute_func_(std::move(execute)), callback_(std::move(callback)), context_(std::move(context)) {}

    void Execute() override { Run(nullptr); }

    void AnswerUnrun(ApiError&& error) noexcept override {
      thread::RunOrFail(
          "TaskContext", "The answer of a task that could not be queued", [&] { Run(&error); },
          [](const std::string&) {});
    }

    bool BlockingCancel(std::chrono::milliseconds timeout) noexcept override {
      if (state_.load() == kCompleted) {
        return true;
      }
      if (!context_.IsCancelled()) {
        // The context counts as cancelled even when its token throws, so
        // the work, should it start later, answers "Cancelled".
        try {
          context_.CancelOperation();
        } catch (...) {
          thread::LogCaughtException("TaskContext", "A task's cancel", "threw, so its work is waited for uncancelled");
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        execute_func_ = nullptr;
      }
      if (state_.load() == kInProgress && runner_.load() == std::this_thread::get_id()) {
        return true;
      }
      // Waited in steps: a task that the exiting thread runs never ends
      // (that thread runs the exit), and once the process exits no wait
      // outlasts the exit's deadline.
      using Clock = thread::ProcessExit::Clock;
      const Clock::time_point end = Clock::now() + timeout;
      for (;;) {
        if (state_.load() == kInProgress && thread::ProcessExit::IsExitingThread(runner_.load())) {
          return true;
        }
        const Clock::time_point step = thread::ProcessExit::Bounded(std::min(end, Clock::now() + kWaitStep));
        if (condition_.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(step - Clock::now()))) {
          return true;
        }
        if (Clock::now() >= end || thread::ProcessExit::PastDeadline()) {
          return false;
        }
      }
    }

    CancellationToken CancelToken() override {
      auto context = context_;
      return CancellationToken([context]() mutable { context.CancelOperation(); });
    }

   private:
    static constexpr std::chrono::milliseconds kWaitStep{100};
    static constexpr int kPending = 0;
    static constexpr int kInProgress = 1;
    static constexpr int kCompleted = 2;

    // Runs once: the work's answer, or `refusal` in its place when given.
    void Run(ApiError* refusal) {
      int expected = kPending;
      if (!state_.compare_exchange_strong(expected, kInProgress)) {
        return;
      }
      runner_.store(std::this_thread::get_id());
      // Whatever happens below, waiters are released and the state ends
      // completed, so a throwing callback cannot hang a BlockingCancel.
      struct Finish {
        TaskContextImpl* self;
        ~Finish() {
          self->condition_.Notify();
          self->state_.store(kCompleted);
        }
      } finish{this};

      ExecuteFunc execute;
      CallbackFunc callback;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        execute = std::move(execute_func_);
        callback = std::move(callback_);
        execute_func_ = nullptr;
        callback_ = nullptr;
      }

      Response response{refusal != nullptr ? std::move(*refusal) : ApiError::Cancelled()};
      if (refusal == nullptr && execute && !context_.IsCancelled()) {
        // Work that throws answers an error, as work that failed would.
        std::optional<Response> result;
        thread::RunOrFail(
            "TaskContext", "A task's work", [&] { result.emplace(execute(context_)); },
            [&](const std::string& cause) {
              try {
                result.emplace(ApiError(ErrorCode::kUnknown, "The task threw: " + cause));
              } catch (const std::bad_alloc&) {
                ::tesk::thread::NoteOutOfMemory();
                // No memory for the message: a text short enough to need
                // none, so the answer is still an error, never Cancelled.
                result.emplace(ApiError(ErrorCode::kUnknown, "out of memory"));
              }
            });
        // A time-out wins over a cancellation that came during the work.
        if (result && (!context_.IsCancelled() ||
                       (!result->IsSuccessful() && result->GetError().GetErrorCode() == ErrorCode::kRequestTimeout))) {
          response = std::move(*result);
        }
      }
      context_.ExecuteOrCancelled([] { return CancellationToken(); });

      if (callback) {
        callback(std::move(response));
      }
      // Release what the work and the callback captured before anyone wakes.
      execute = nullptr;
      callback = nullptr;
    }

    std::mutex mutex_;
    ExecuteFunc execute_func_;
    CallbackFunc callback_;
    CancellationContext context_;
    thread::Condition condition_;
    std::atomic<int> state_{kPending};
    std::atomic<std::thread::id> runner_{};
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace tesk::client
