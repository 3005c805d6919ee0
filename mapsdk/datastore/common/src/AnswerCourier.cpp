#include "mapsdk/datastore/common/AnswerCourier.h"

#include <thread>
#include <utility>

#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kAnswerCourierLogTag[] = "AnswerCourier";

// Idle threads kept waiting; one more that finds as many waiting ends.
constexpr std::size_t kWaitingThreads = 2;

}  // namespace

AnswerCourier& AnswerCourier::Get() {
  // Never destroyed: a job may still post while the process exits, and the
  // detached threads must never wait on a queue that is gone. A start that
  // throws leaves the static unset, so the next caller tries again.
  static AnswerCourier* const courier = [] {
    auto* made = new AnswerCourier();
    made->idle_ = 1;
    try {
      made->Start();
    } catch (...) {
      delete made;
      throw;
    }
    return made;
  }();
  return *courier;
}

void AnswerCourier::Start() { std::thread(&AnswerCourier::Run, this).detach(); }

void AnswerCourier::Post(const std::shared_ptr<Parcel>& parcel) noexcept {
  if (!parcel) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parcel->queued_) {
      return;
    }
    parcel->queued_ = parcel;  // a reference more: no memory
    parcel->next_ = nullptr;
    if (last_ != nullptr) {
      last_->next_ = parcel.get();
    } else {
      first_ = parcel.get();
    }
    last_ = parcel.get();
  }
  posted_.notify_one();
}

std::shared_ptr<AnswerCourier::Parcel> AnswerCourier::TakeFirst() noexcept {
  Parcel* taken = first_;
  first_ = taken->next_;
  if (first_ == nullptr) {
    last_ = nullptr;
  }
  taken->next_ = nullptr;
  return std::move(taken->queued_);
}

void AnswerCourier::KeepOneWaiting(std::unique_lock<std::mutex>& lock) noexcept {
  if (idle_ > 0) {
    return;
  }
  // Counted before it runs, so that a second thread taking a parcel
  // meanwhile starts no other.
  ++idle_;
  lock.unlock();
  bool started = true;
  try {
    Start();
  } catch (...) {
    started = false;
    thread::LogCaughtException(kAnswerCourierLogTag, "A thread for the answers posted later",
                               "could not be started, so they wait for the answer being given");
  }
  lock.lock();
  if (!started) {
    --idle_;
  }
}

void AnswerCourier::Run() noexcept {
  // Should no other thread take them, the answers posted later wait for the
  // one being given here: an owner whose last reference goes inside it must
  // not wait on this thread for its requests.
  const OwedDeliveries::Scope owed;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    posted_.wait(lock, [this] { return first_ != nullptr; });
    std::shared_ptr<Parcel> parcel = TakeFirst();
    --idle_;
    // Before the answer is given: it may wait for an answer posted after it.
    KeepOneWaiting(lock);
    lock.unlock();
    parcel->Give();
    // What the answer held is let go of here, outside the lock.
    parcel.reset();
    lock.lock();
    if (idle_ >= kWaitingThreads) {
      return;
    }
    ++idle_;
  }
}

}  // namespace tesk::quellan::datastore
