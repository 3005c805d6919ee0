#pragma once

#include <cstddef>
#include <set>
#include <shared_mutex>
#include <utility>

#include "mapsdk/datastore/common/TileRequest.h"

namespace tesk::quellan::datastore {

/// The whole-tile TryLoad downloads in flight, per client catalog handle and
/// request (fetch option ignored). Insert is the one gate against a second
/// download of a pair. Thread-safe: a reader/writer lock, shared for
/// ContainsRequest.
///
/// Destroying the table while it still holds entries logs "Requests are not
/// properly finished." at error level, tag "PendingRequests": every download
/// erases its entry however it ends.
class PendingTryLoadDownloads {
 public:
  PendingTryLoadDownloads() = default;
  PendingTryLoadDownloads(const PendingTryLoadDownloads&) = delete;
  PendingTryLoadDownloads& operator=(const PendingTryLoadDownloads&) = delete;
  ~PendingTryLoadDownloads();

  /// False when the pair is there already.
  bool Insert(std::size_t handle, const TileRequest& request);
  void Erase(std::size_t handle, const TileRequest& request);
  /// Whether a download of the request runs under any catalog handle.
  bool ContainsRequest(const TileRequest& request) const;

 private:
  struct EntryOrder {
    bool operator()(const std::pair<std::size_t, TileRequest>& a,
                    const std::pair<std::size_t, TileRequest>& b) const;
  };

  mutable std::shared_mutex mutex_;
  std::set<std::pair<std::size_t, TileRequest>, EntryOrder> entries_;
};

}  // namespace tesk::quellan::datastore
