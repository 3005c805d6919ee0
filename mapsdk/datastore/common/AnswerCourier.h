#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tesk::quellan::datastore {

/// Threads of the library's own that give the answers that cannot be given
/// where they come: those a caller's scheduler could not take (its queue
/// could not grow for want of memory, or it threw anything else), so that
/// such an answer is neither lost nor given inside the step that finished
/// its work, where a caller that waits for that work's other requests would
/// wait for answers the same thread has yet to deliver; and a client load's
/// answer that came on the starting thread inside the call that started it
/// (DeferredAnswer), which the caller must not get inside that call.
///
/// What it needs is made ahead: its first thread when it is first asked
/// for, and each answer's place in its queue by whoever owes the answer (a
/// Parcel, made when the work is accepted). So Post allocates nothing and
/// never waits.
///
/// Answers are taken in the order they were posted. A thread about to give
/// one first makes sure another waits for the answers posted after it,
/// starting one when none is left, so an answer that waits (for another
/// job's answer, say) holds up none of those: the courier gives as many at
/// once as wait, as a scheduler with threads enough would. Threads beyond
/// two that wait for nothing end. Should the system refuse that thread (no
/// memory, or no threads left), it is logged as an error and the answers
/// posted later wait for the one being given; that is why its threads count
/// as owing answers (OwedDeliveries) while they give one.
/// The courier is never destroyed: its threads wait for parcels until the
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
    /// Gives the answer; runs on a thread of the courier.
    virtual void Give() noexcept = 0;

    Parcel* next_ = nullptr;
    // Keeps the parcel while it is queued.
    std::shared_ptr<Parcel> queued_;
  };

  /// The process's courier. Its first thread is started on the first call,
  /// which throws what starting it throws (std::system_error,
  /// std::bad_alloc); a later call tries again. Allocates nothing once that
  /// thread runs.
  static AnswerCourier& Get();

  /// Queues `parcel` for the courier's threads. A parcel already queued is
  /// left where it is. Allocates nothing and throws nothing.
  void Post(const std::shared_ptr<Parcel>& parcel) noexcept;

  AnswerCourier(const AnswerCourier&) = delete;
  AnswerCourier& operator=(const AnswerCourier&) = delete;

 private:
  AnswerCourier() = default;
  ~AnswerCourier() = default;

  /// Starts a thread already counted in idle_.
  void Start();
  void Run() noexcept;
  /// Takes the first queued parcel; mutex_ held, the queue not empty.
  std::shared_ptr<Parcel> TakeFirst() noexcept;
  /// Makes sure a thread other than the caller's waits for parcels;
  /// mutex_ held through `lock`, released while a thread starts.
  void KeepOneWaiting(std::unique_lock<std::mutex>& lock) noexcept;

  std::mutex mutex_;
  std::condition_variable posted_;
  Parcel* first_ = nullptr;
  Parcel* last_ = nullptr;
  // Threads that give no answer: waiting for a parcel, or starting to.
  std::size_t idle_ = 0;
};

}  // namespace tesk::quellan::datastore
