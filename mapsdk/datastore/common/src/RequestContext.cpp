/*
 * Keeps a request's callback, cancellation context and finished flag in one shared state, so
 * copies of a context stand for the same request. One thread can wait for the end while another
 * cancels or finishes it.
 */
#include "mapsdk/datastore/common/RequestContext.h"

#include <utility>

namespace tesk::quellan::datastore {

RequestContext RequestContext::Make(std::shared_ptr<RequestCallback> callback,
                                    client::CancellationContext context, client::FetchOptions fetch_option) {
  RequestContext request;
  request.impl_ = std::make_shared<Impl>();
  request.impl_->callback = std::move(callback);
  request.impl_->cancellation_context = std::move(context);
  request.impl_->fetch_option = fetch_option;
  return request;
}

// Leaves the finished flag alone: a waiter goes on waiting until MarkFinished is called.
void RequestContext::Cancel() const { impl_->cancellation_context.CancelOperation(); }

void RequestContext::MarkFinished() const {
  {
    // Set under the mutex, so a waiter cannot test the flag, miss the notification and then sleep
    // for good.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->finished = true;
  }
  impl_->condition.notify_all();
}

void RequestContext::WaitUntilFinished() const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->condition.wait(lock, [this] { return impl_->finished; });
}

bool RequestContext::WaitUntilFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // False means that the time ran out with the request still unfinished. The predicate also covers
  // spurious wake-ups and a request that finished before the wait.
  return impl_->condition.wait_for(lock, timeout, [this] { return impl_->finished; });
}

void RequestContext::ResetOperationToken() const {
  // The execute branch runs only while the context is not cancelled; its
  // empty token replaces the finished operation's.
  impl_->cancellation_context.ExecuteOrCancelled([] { return client::CancellationToken(); });
}

const std::shared_ptr<RequestCallback>& RequestContext::GetCallback() const { return impl_->callback; }

client::CancellationContext RequestContext::GetCancellationContext() const {
  return impl_->cancellation_context;
}

client::FetchOptions RequestContext::GetFetchOption() const { return impl_->fetch_option; }

}  // namespace tesk::quellan::datastore
