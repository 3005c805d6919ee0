/*
 * Holds the bookkeeping of TryLoad: the error recorded for a request, and the downloads still
 * pending as pairs of handle and request. Both tables share their lock for lookups and take it
 * exclusively for changes. Two Insert calls report through their result whether the entry was new.
 */
#include <mutex>

#include "mapsdk/datastore/client/PendingTryLoadDownloads.h"
#include "mapsdk/datastore/client/TileRequestOrder.h"
#include "mapsdk/datastore/client/TryLoadStatuses.h"
#include "platform/core/geo/TileKeyOrder.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

// The fetch option takes no part, so requests that differ only in it count as the same here.
bool TileRequestOrder::operator()(const TileRequest& a, const TileRequest& b) const {
  const geo::TileKeyOrder tile_less;
  if (tile_less(a.tile_key, b.tile_key)) {
    return true;
  }
  if (tile_less(b.tile_key, a.tile_key)) {
    return false;
  }
  if (a.layer_group != b.layer_group) {
    return a.layer_group < b.layer_group;
  }
  return a.layers < b.layers;
}

std::optional<Error> TryLoadStatuses::Find(const TileRequest& request) const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = statuses_.find(request);
  if (found == statuses_.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool TryLoadStatuses::Insert(const TileRequest& request, Error error) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // emplace does not overwrite: a second error for the same request is dropped and false is
  // returned.
  return statuses_.emplace(request, error).second;
}

void TryLoadStatuses::Erase(const TileRequest& request) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  statuses_.erase(request);
}

// The handle only breaks ties, so the entries of one request stand next to each other whatever
// their handles.
bool PendingTryLoadDownloads::EntryOrder::operator()(const std::pair<std::size_t, TileRequest>& a,
                                                     const std::pair<std::size_t, TileRequest>& b) const {
  const TileRequestOrder request_less;
  if (request_less(a.second, b.second)) {
    return true;
  }
  if (request_less(b.second, a.second)) {
    return false;
  }
  return a.first < b.first;
}

PendingTryLoadDownloads::~PendingTryLoadDownloads() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Leftover entries are only logged; the destructor neither waits for them nor cancels them.
  if (!entries_.empty()) {
    TESK_LOG_ERROR("PendingRequests", "Requests are not properly finished.");
  }
}

bool PendingTryLoadDownloads::Insert(std::size_t handle, const TileRequest& request) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  return entries_.emplace(handle, request).second;
}

void PendingTryLoadDownloads::Erase(std::size_t handle, const TileRequest& request) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  entries_.erase(std::make_pair(handle, request));
}

bool PendingTryLoadDownloads::ContainsRequest(const TileRequest& request) const {
  const TileRequestOrder request_less;
  std::shared_lock<std::shared_mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    // Neither being less means equal under TileRequestOrder. The handle is ignored, so a pending
    // download from any catalog matches.
    if (!request_less(entry.second, request) && !request_less(request, entry.second)) {
      return true;
    }
  }
  return false;
}

}  // namespace tesk::quellan::datastore
