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
    Callback callback;
    if (TakeCallback(callback) && callback) {
      callback(std::move(answer));
    }
  }

  /// The start has returned; called once, on the starting thread. An answer
  /// kept meanwhile goes to the courier. When the start `refused` the load,
  /// a kept answer is dropped with the callback, and so is the callback of
  /// one not come yet: true then. A refused start whose answer was given
  /// on another thread already stays answered: false.
  bool StartReturned(bool refused) noexcept {
    returned_.store(true);
    if (refused) {
      Callback dropped;
      const bool taken = TakeCallback(dropped);
      kept_.reset();
      return taken;
    }
    if (kept_) {
      courier_.Post(this->shared_from_this());
    }
    return false;
  }

 private:
  void Give() noexcept override {
    Callback callback;
    const bool taken = TakeCallback(callback);
    std::optional<Answer> answer = std::move(kept_);
    kept_.reset();
    if (taken && callback && answer) {
      thread::RunOrFail(
          "DataStoreClient", "The answer of a load given after its start returned",
          [&] { callback(std::move(*answer)); }, [](const std::string& /*cause, logged*/) {});
    }
  }

  // Moves the callback into `out` for the first taker only (the caller is
  // answered once): false for every later one. Taken out before it runs,
  // so what it captured goes once it has run.
  bool TakeCallback(Callback& out) noexcept {
    if (taken_.exchange(true)) {
      return false;
    }
    out = std::move(callback_);
    callback_ = nullptr;
    return true;
  }

  Callback callback_;
  std::atomic<bool> taken_{false};
  AnswerCourier& courier_;
  const std::thread::id starter_;
  std::atomic<bool> returned_{false};
  std::optional<Answer> kept_;
};

}  // namespace tesk::quellan::datastore
