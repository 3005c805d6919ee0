/*
 * Forwards cancel, pause, resume and stop requests to four callables supplied at creation. The
 * context holds a shared pointer to a const implementation, which owns the callables, so contexts
 * sharing it reach the same ones. Emptiness is tested at both levels, the outer one for a missing
 * implementation and the inner one for an unset callable, and in either case the request does
 * nothing.
 */
#include "mapsdk/offline/manager/CacheUpdateContext.h"

#include <utility>

namespace tesk::quellan::datastore {

CacheUpdateContext::CacheUpdateContextImpl::CacheUpdateContextImpl(CancelFunction cancel, PauseFunction pause,
                                                                   ResumeFunction resume, StopFunction stop)
    : cancel_(std::move(cancel)), pause_(std::move(pause)), resume_(std::move(resume)), stop_(std::move(stop)) {}

void CacheUpdateContext::CacheUpdateContextImpl::Cancel() const {
  // An unset callable turns the request into a no-op, so a creator can leave out an operation its
  // job does not offer.
  if (cancel_) {
    cancel_();
  }
}

void CacheUpdateContext::CacheUpdateContextImpl::Pause(bool optimize) const {
  if (pause_) {
    pause_(optimize);
  }
}

void CacheUpdateContext::CacheUpdateContextImpl::Resume() const {
  if (resume_) {
    resume_();
  }
}

void CacheUpdateContext::CacheUpdateContextImpl::Stop() const {
  if (stop_) {
    stop_();
  }
}

CacheUpdateContext::CacheUpdateContext(std::shared_ptr<const CacheUpdateContextImpl> impl) : impl_(std::move(impl)) {}

CacheUpdateContext CacheUpdateContext::Create(CancelFunction cancel, PauseFunction pause, ResumeFunction resume,
                                              StopFunction stop) {
  return CacheUpdateContext(std::make_shared<const CacheUpdateContextImpl>(std::move(cancel), std::move(pause),
                                                                           std::move(resume), std::move(stop)));
}

void CacheUpdateContext::Cancel() const {
  if (impl_) {
    impl_->Cancel();
  }
}

void CacheUpdateContext::Pause(bool optimize) const {
  if (impl_) {
    impl_->Pause(optimize);
  }
}

void CacheUpdateContext::Resume() const {
  if (impl_) {
    impl_->Resume();
  }
}

void CacheUpdateContext::Stop() const {
  if (impl_) {
    impl_->Stop();
  }
}

}  // namespace tesk::quellan::datastore
