#pragma once

#include <functional>
#include <memory>

namespace tesk::quellan::datastore {

/// What the job-starting operations of the offline-regions manager (prefetch
/// and update of map regions) answer: the handle through which a caller
/// steers the job it started. Four operations, in this order:
///  - Cancel: cancels the job; its data is then undone and the callback gets
///    kRequestCancelled;
///  - Pause(optimize): a manual pause; with `optimize` the cache is compacted
///    while the job waits;
///  - Resume: lifts the manual pause; the job runs again once no other pause
///    reason is left;
///  - Stop: ends the job, keeping what it has done; the callback gets no
///    success and the error kNone.
/// For a refused request only Cancel is set: it cancels the queued delivery
/// of the refusal. An operation that is not set does nothing, and so does
/// every operation of a default-made context.
///
/// A plain value: copies share one set of functions. The functions hold the
/// job weakly, so calling them after the job is gone does nothing. Any
/// thread may call them.
class CacheUpdateContext {
 public:
  using CancelFunction = std::function<void()>;
  using PauseFunction = std::function<void(bool optimize)>;
  using ResumeFunction = std::function<void()>;
  using StopFunction = std::function<void()>;

  /// The shared state of a context: the four functions.
  class CacheUpdateContextImpl {
   public:
    CacheUpdateContextImpl(CancelFunction cancel, PauseFunction pause, ResumeFunction resume, StopFunction stop);

    void Cancel() const;
    void Pause(bool optimize) const;
    void Resume() const;
    void Stop() const;

   private:
    const CancelFunction cancel_;
    const PauseFunction pause_;
    const ResumeFunction resume_;
    const StopFunction stop_;
  };

  /// A context that does nothing.
  CacheUpdateContext() = default;

  static CacheUpdateContext Create(CancelFunction cancel, PauseFunction pause, ResumeFunction resume,
                                   StopFunction stop);

  void Cancel() const;
  void Pause(bool optimize) const;
  void Resume() const;
  void Stop() const;

 private:
  explicit CacheUpdateContext(std::shared_ptr<const CacheUpdateContextImpl> impl);

  std::shared_ptr<const CacheUpdateContextImpl> impl_;
};

}  // namespace tesk::quellan::datastore
