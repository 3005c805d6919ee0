#include "mapsdk/offline/jobs/AnswerCourier.h"

#include <thread>
#include <utility>

#include "mapsdk/datastore/common/OwedDeliveries.h"

namespace tesk::quellan::datastore {

AnswerCourier& AnswerCourier::Get() {
  // Never destroyed: a job may still post while the process exits, and the
  // detached thread must never wait on a queue that is gone. A start that
  // throws leaves the static unset, so the next caller tries again.
  static AnswerCourier* const courier = [] {
    auto* made = new AnswerCourier();
    try {
      std::thread(&AnswerCourier::Run, made).detach();
    } catch (...) {
      delete made;
      throw;
    }
    return made;
  }();
  return *courier;
}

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

void AnswerCourier::Run() noexcept {
  // Answers posted later wait for the one being given: an owner whose last
  // reference goes inside an answer here must not wait on this thread for
  // its requests, whose answers may be queued behind it.
  const OwedDeliveries::Scope owed;
  for (;;) {
    std::shared_ptr<Parcel> parcel;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait(lock, [this] { return first_ != nullptr; });
      Parcel* taken = first_;
      first_ = taken->next_;
      if (first_ == nullptr) {
        last_ = nullptr;
      }
      taken->next_ = nullptr;
      parcel = std::move(taken->queued_);
    }
    parcel->Give();
    // What the answer held is let go of here, outside the lock.
    parcel.reset();
  }
}

}  // namespace tesk::quellan::datastore
