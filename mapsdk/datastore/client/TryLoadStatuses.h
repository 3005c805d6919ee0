#pragma once

#include <map>
#include <optional>
#include <shared_mutex>

#include "mapsdk/datastore/client/TileRequestOrder.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/TileRequest.h"

namespace tesk::quellan::datastore {

/// How failed whole-tile TryLoad downloads ended, per request, kept until
/// the caller has been told once. The first failure of a cycle stays. Keys
/// follow TileRequestOrder. Thread-safe: a reader/writer lock, shared for
/// Find.
class TryLoadStatuses {
 public:
  std::optional<Error> Find(const TileRequest& request) const;
  /// True when stored; an entry already there keeps its error.
  bool Insert(const TileRequest& request, Error error);
  void Erase(const TileRequest& request);

 private:
  mutable std::shared_mutex mutex_;
  std::map<TileRequest, Error, TileRequestOrder> statuses_;
};

}  // namespace tesk::quellan::datastore
