#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>

#include "mapsdk/datastore/client/TileLoadRequest.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/ServerLoadRequest.h"

namespace tesk::quellan::datastore {

/// What a TileLoadRequest's TryLoad download left behind for the next
/// TryLoad of the same request.
struct TryLoadStatus {
  /// A layer the download delivered, kept until the next TryLoad reads it,
  /// so a poll succeeds even when the results LRU could not keep the layer.
  struct LayerResult {
    std::optional<std::string> layer_group;
    LayerLoadResult result;
  };
  using LayerKey = std::pair<std::size_t, std::string>;
  using ResultKey = std::tuple<std::size_t, std::string, ServerLoadRequest::LayerDataType>;

  /// Empty while the download runs; then its final error, kNone on success.
  std::optional<Error> status;
  /// The error of each (client handle, layer name) that failed in a download.
  std::map<LayerKey, Error> layer_errors;
  /// The answers of the last download's successful layers, by (client
  /// handle, layer name, delivered form).
  std::map<ResultKey, LayerResult> layer_results;
};

/// The TryLoad downloads of whole TileLoadRequests (all four fields make the
/// key), in flight or finished, until a TryLoad has answered from them.
/// Held through a shared pointer so that late completions still reach it.
/// Thread-safe: a reader/writer lock, shared for Find; no call runs outside
/// code under it.
class PendingTryLoadRequests {
 public:
  /// A copy of the status, or nothing.
  std::optional<TryLoadStatus> Find(const TileLoadRequest& request) const;
  void Erase(const TileLoadRequest& request);
  /// Creates the status when missing and empties `status`; the layer errors
  /// and results of an earlier download stay.
  void MarkInFlight(const TileLoadRequest& request);
  /// Creates the status when missing and sets `status`.
  void SetStatus(const TileLoadRequest& request, Error error);
  /// Creates the status when missing and sets or overwrites the layer's
  /// error; a result of the layer from an earlier download goes.
  void SetLayerError(const TileLoadRequest& request, std::size_t handle, const std::string& layer_name,
                     Error error);
  /// Creates the status when missing and keeps the layer's answer; an error
  /// of the layer from an earlier download goes.
  void SetLayerResult(const TileLoadRequest& request, std::size_t handle, const std::string& layer_name,
                      ServerLoadRequest::LayerDataType type, TryLoadStatus::LayerResult result);
  std::size_t Size() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<TileLoadRequest, TryLoadStatus> statuses_;
};

}  // namespace tesk::quellan::datastore
