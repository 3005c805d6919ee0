/*
 * Tracks the state of TryLoad requests: an overall status plus errors and results per layer.
 * Lookups share the lock and return a copy, while changes take it exclusively. The setters create
 * a missing entry, so no separate insert is needed.
 */
#include "mapsdk/datastore/client/PendingTryLoadRequests.h"

#include <mutex>

namespace tesk::quellan::datastore {

std::optional<TryLoadStatus> PendingTryLoadRequests::Find(const TileLoadRequest& request) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = statuses_.find(request);
  if (found == statuses_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void PendingTryLoadRequests::Erase(const TileLoadRequest& request) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  statuses_.erase(request);
}

void PendingTryLoadRequests::MarkInFlight(const TileLoadRequest& request) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // An empty status means in flight. Layer errors and results gathered earlier stay in the entry.
  statuses_[request].status.reset();
}

void PendingTryLoadRequests::SetStatus(const TileLoadRequest& request, Error error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  statuses_[request].status = error;
}

void PendingTryLoadRequests::SetLayerError(const TileLoadRequest& request, std::size_t handle,
                                           const std::string& layer_name, Error error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  TryLoadStatus& status = statuses_[request];
  // A layer holds either an error or results. Errors are keyed by handle and name, results by type
  // as well, so one error for (1, "TollCost") has to remove the results of every type, hence the
  // scan.
  status.layer_errors[TryLoadStatus::LayerKey(handle, layer_name)] = error;
  for (auto it = status.layer_results.begin(); it != status.layer_results.end();) {
    if (std::get<0>(it->first) == handle && std::get<1>(it->first) == layer_name) {
      it = status.layer_results.erase(it);
    } else {
      ++it;
    }
  }
}

void PendingTryLoadRequests::SetLayerResult(const TileLoadRequest& request, std::size_t handle,
                                            const std::string& layer_name, ServerLoadRequest::LayerDataType type,
                                            TryLoadStatus::LayerResult result) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  TryLoadStatus& status = statuses_[request];
  // A result of one type is enough to clear the error of the whole layer; results of other types
  // stay.
  status.layer_errors.erase(TryLoadStatus::LayerKey(handle, layer_name));
  status.layer_results[TryLoadStatus::ResultKey(handle, layer_name, type)] = std::move(result);
}

std::size_t PendingTryLoadRequests::Size() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return statuses_.size();
}

}  // namespace tesk::quellan::datastore
