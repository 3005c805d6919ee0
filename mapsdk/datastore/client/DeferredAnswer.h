#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/datastore/common/AnswerCourier.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// The caller's callback of one asynchronous load, and the thread its one
/// answer is given on. An answer that comes on the thread that starts the
/// load while that start still runs (a server that answers at once: a
/// refused start, a scheduler that runs its tasks in place, a shortage) is
/// kept here until the start has returned, then given on a thread of the
/// library's AnswerCourier, so the callback never runs inside the call that
/// started it; should the start refuse the load instead, the kept answer is
/// dropped and the callback never called. Any other answer is given at
/// once, on the thread it comes on.
///
/// Made when the load is accepted, with its place in the courier's queue:
/// keeping and handing over an answer needs no memory and throws nothing.
/// Own it through a shared pointer (make_shared); any thread.
template <typename Answer>
class DeferredAnswer final : public AnswerCourier::Parcel,
                             public std::enable_shared_from_this<DeferredAnswer<Answer>> {
 public:
  using Callback = std::function<void(Answer)>;

  /// `courier` is the started courier (AnswerCourier::Get).
  DeferredAnswer(Callback callback, AnswerCourier& courier)
      : callback_(std::move(callback)), courier_(courier), starter_(std::this_thread::get_id()) {}

  /// Gives `answer` now, or keeps it until the start has returned, as the
  /// class says. Throws only what the callback throws, when it runs here.
  void Deliver(Answer answer) {
    if (std::this_thread::get_id() == starter_ && !returned_.load()) {
      kept_.emplace(std::move(answer));
      return;
    }
    Callback callback = TakeCallback();
    if (callback) {
      callback(std::move(answer));
    }
  }

  /// The start has returned; called once, on the starting thread. An answer
  /// kept meanwhile goes to the courier, or, when the start `refused` the
  /// load, is dropped with the callback.
  void StartReturned(bool refused) noexcept {
    returned_.store(true);
    if (!kept_) {
      return;
    }
    if (refused) {
      kept_.reset();
      Callback dropped = TakeCallback();
      return;
    }
    courier_.Post(this->shared_from_this());
  }

 private:
  void Give() noexcept override {
    Callback callback = TakeCallback();
    std::optional<Answer> answer = std::move(kept_);
    kept_.reset();
    if (callback && answer) {
      thread::RunOrFail(
          "DataStoreClient", "The answer of a load given after its start returned",
          [&] { callback(std::move(*answer)); }, [](const std::string& /*cause, logged*/) {});
    }
  }

  // Taken out before it runs: what it captured goes once it has run.
  Callback TakeCallback() noexcept {
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    return callback;
  }

  Callback callback_;
  AnswerCourier& courier_;
  const std::thread::id starter_;
  std::atomic<bool> returned_{false};
  std::optional<Answer> kept_;
};

}  // namespace tesk::quellan::datastore
