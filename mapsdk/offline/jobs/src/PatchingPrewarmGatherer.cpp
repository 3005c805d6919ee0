/*
 * Joins the results of several requests into one callback. A failure other than kNotFound or
 * kIncompleteData is passed on at once; otherwise success is reported when the expected number of
 * results is counted. The exchange on completed_ lets one caller through to the callback, while
 * mutex_ guards the count, the tokens and the cancelled flag.
 */
#include "mapsdk/offline/jobs/PatchingPrewarmGatherer.h"

#include <utility>

namespace tesk::quellan::datastore {

PatchingPrewarmGatherer::PatchingPrewarmGatherer(Callback callback, std::size_t expected)
    : callback_(std::move(callback)), expected_(expected) {}

void PatchingPrewarmGatherer::Complete(Response response) {
  if (completed_.exchange(true)) {
    return;
  }
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) {
    callback(std::move(response));
  }
}

void PatchingPrewarmGatherer::AddResult(const Response& response) {
  if (!response.IsSuccessful() && response.GetError() != Error::kNotFound &&
      response.GetError() != Error::kIncompleteData) {
    Complete(Response::FailedLike(response));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) {
      return;
    }
    ++count_;
    if (count_ != expected_) {
      return;
    }
  }
  // The lock is released by now, so the callback may call this object again.
  Complete(Response(client::ApiNoResult{}));
}

void PatchingPrewarmGatherer::AddCancellationToken(client::CancellationToken token) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelled_) {
      tokens_.push_back(std::move(token));
      return;
    }
  }
  // A token that arrives after Cancel is cancelled here, as Cancel has already emptied the list.
  token.Cancel();
}

void PatchingPrewarmGatherer::Cancel() {
  std::vector<client::CancellationToken> tokens;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    tokens.swap(tokens_);
  }
  for (const client::CancellationToken& token : tokens) {
    token.Cancel();
  }
}

}  // namespace tesk::quellan::datastore
