#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tesk::quellan::datastore {

/// A thread of the library's own that gives the answers a caller's
/// scheduler could not take (its queue could not grow for want of memory,
/// or it threw anything else), so that such an answer is neither lost nor
/// given inside the step that finished its work, where a caller that waits
/// for that work's other requests would wait for answers the same thread has
/// yet to deliver.
///
/// What it needs is made ahead: its thread when it is first asked for, and
/// each answer's place in its queue by whoever owes the answer (a Parcel,
/// made when the work is accepted). So Post allocates nothing and never
/// waits. Answers are given one at a time, in the order they were posted,
/// on a thread that counts as owing answers (OwedDeliveries), since those
/// posted later wait for the one being given.
/// The courier is never destroyed: its thread waits for parcels until the
/// process ends.
class AnswerCourier {
 public:
  /// One answer's place in the queue, and the giving of it.
  class Parcel {
   public:
    virtual ~Parcel() = default;

   protected:
    Parcel() = default;
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

   private:
    friend class AnswerCourier;
    /// Gives the answer; runs on the courier's thread.
    virtual void Give() noexcept = 0;

    Parcel* next_ = nullptr;
    // Keeps the parcel while it is queued.
    std::shared_ptr<Parcel> queued_;
  };

  /// The process's courier. Its thread is started on the first call, which
  /// throws what starting it throws (std::system_error, std::bad_alloc); a
  /// later call tries again. Allocates nothing once the thread runs.
  static AnswerCourier& Get();

  /// Queues `parcel` for the courier's thread. A parcel already queued is
  /// left where it is. Allocates nothing and throws nothing.
  void Post(const std::shared_ptr<Parcel>& parcel) noexcept;

  AnswerCourier(const AnswerCourier&) = delete;
  AnswerCourier& operator=(const AnswerCourier&) = delete;

 private:
  AnswerCourier() = default;
  ~AnswerCourier() = default;

  void Run() noexcept;

  std::mutex mutex_;
  std::condition_variable posted_;
  Parcel* first_ = nullptr;
  Parcel* last_ = nullptr;
};

}  // namespace tesk::quellan::datastore
