#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationTokenList.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/decoder/QuellanTile.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// Collects one decoded tile per catalog of an asynchronous load over every
/// catalog and answers the final function exactly once:
///  - success with the tiles once every catalog answered; a catalog that
///    answered kNotFound or kIncompleteData counts with an empty tile;
///  - at the first other failure, that error and its reason with an empty
///    map;
///  - on Cancel, kRequestCancelled with an empty map.
/// Later answers change nothing for the caller.
///
/// Held shared by the load's start, every catalog's completion and the
/// returned token. Any thread. Locks: the collector's mutex, then the token
/// list's. The final function runs with no lock held.
class CatalogTilesCollector {
 public:
  using Response = client::ApiResponse<MultiRequestResult<::quellan::decoder::QuellanTile>, Error>;
  using Callback = std::function<void(Response)>;
  using TileResponse = client::ApiResponse<::quellan::decoder::QuellanTile, Error>;

  /// Makes every catalog's entry, for handles 0 to `expected` - 1, so that
  /// counting an answer needs no memory. Throws std::bad_alloc, before any
  /// catalog started.
  CatalogTilesCollector(Callback callback, std::size_t expected)
      : callback_(std::move(callback)), counted_(expected, false), expected_(expected) {
    results_.reserve(expected);
    for (std::size_t handle = 0; handle < expected; ++handle) {
      results_.emplace(handle, ::quellan::decoder::QuellanTile());
    }
  }

  CatalogTilesCollector(const CatalogTilesCollector&) = delete;
  CatalogTilesCollector& operator=(const CatalogTilesCollector&) = delete;

  /// Counts the answer of catalog `handle`, once: a second answer of the
  /// same catalog, or one of a handle it does not know, changes nothing. A
  /// failure answers with its error and its reason (a reason that cannot be
  /// copied reads "out of memory"). Allocates nothing but that reason.
  void AddResult(std::size_t handle, TileResponse answer) {
    if (!answer.IsSuccessful() && answer.GetError() != Error::kNotFound &&
        answer.GetError() != Error::kIncompleteData) {
      if (!completed_.exchange(true)) {
        Complete(Response::FailedLike(answer));
      }
      return;
    }
    if (cancelled_.load()) {
      return;
    }
    MultiRequestResult<::quellan::decoder::QuellanTile> joined;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handle >= expected_ || counted_[handle]) {
        return;
      }
      counted_[handle] = true;
      if (answer.IsSuccessful()) {
        results_.find(handle)->second = answer.MoveResult();
      }
      ++answered_;
      if (answered_ != expected_) {
        return;
      }
      joined = std::move(results_);
    }
    if (!completed_.exchange(true)) {
      Complete(Response(std::move(joined)));
    }
  }

  /// Keeps a catalog's token; cancels it at once when already cancelled.
  void AddCancellationToken(client::CancellationToken token) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_.load()) {
      lock.unlock();
      token.Cancel();
      return;
    }
    tokens_.Add(std::move(token));
  }

  void Cancel() {
    if (completed_.load()) {
      return;
    }
    cancelled_.store(true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tokens_.CancelAll();
    }
    if (!completed_.exchange(true)) {
      Complete(Response(Error::kRequestCancelled));
    }
  }

  bool IsCompleted() const { return completed_.load(); }

 private:
  void Complete(Response response) {
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      callback = std::move(callback_);
      callback_ = nullptr;
    }
    if (callback) {
      callback(std::move(response));
    }
  }

  std::mutex callback_mutex_;
  Callback callback_;
  std::mutex mutex_;
  MultiRequestResult<::quellan::decoder::QuellanTile> results_;
  std::vector<bool> counted_;
  CancellationTokenList tokens_;
  std::size_t answered_ = 0;
  const std::size_t expected_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> completed_{false};
};

}  // namespace tesk::quellan::datastore
