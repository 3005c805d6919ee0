#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// Gathers the answers of the prewarm requests that an update sends, one per
/// layer group, and completes once. A success, kNotFound (nothing to patch
/// in that group) and kIncompleteData count as done; the prewarm succeeds
/// when `expected` answers are done. Any other failure (a cancel included)
/// completes it at once with that error, without waiting for the others.
///
/// Unlike the multi-request join, which answers after its last part, the
/// first real failure decides here. Shared by the requests; answers may arrive on
/// several threads at once, and the completion runs exactly once, on the
/// thread of the deciding answer, with no lock held.
class PatchingPrewarmGatherer {
 public:
  using Response = client::ApiResponse<client::ApiNoResult, Error>;
  using Callback = std::function<void(Response)>;

  PatchingPrewarmGatherer(Callback callback, std::size_t expected);

  PatchingPrewarmGatherer(const PatchingPrewarmGatherer&) = delete;
  PatchingPrewarmGatherer& operator=(const PatchingPrewarmGatherer&) = delete;

  void AddResult(const Response& response);
  /// Keeps a request's token; cancels it at once once cancelled.
  void AddCancellationToken(client::CancellationToken token);
  /// Cancels every kept token; later successes are not counted.
  void Cancel();
  bool IsCompleted() const { return completed_.load(); }

 private:
  void Complete(Response response);

  Callback callback_;
  std::mutex mutex_;
  std::vector<client::CancellationToken> tokens_;
  std::size_t count_ = 0;
  std::size_t expected_;
  bool cancelled_ = false;
  std::atomic<bool> completed_{false};
};

}  // namespace tesk::quellan::datastore
