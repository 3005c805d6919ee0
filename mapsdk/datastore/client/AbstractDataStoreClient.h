#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/client/AsyncResult.h"
#include "mapsdk/datastore/client/ClientCatalogSettings.h"
#include "mapsdk/datastore/client/TileLoadRequest.h"
#include "mapsdk/datastore/client/TileLoadResult.h"
#include "mapsdk/datastore/common/CatalogListEntry.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// The data-store client as callers reach it: catalogs under the client's
/// own handles (0, 1, … in the order of successful additions), tile loads
/// answered from the client's LRUs or the server, and the client's
/// lifecycle. Expected failures come back as Error values, never as
/// exceptions; after Shutdown every operation refuses with kForbidden.
class AbstractDataStoreClient {
 public:
  virtual ~AbstractDataStoreClient() = default;

  /// Looks the catalog up on the server (no download) and answers its new
  /// client handle.
  virtual client::ApiResponse<std::size_t, Error> AddCatalog(const std::string& vkn,
                                                             ClientCatalogSettings settings) = 0;
  virtual std::optional<std::size_t> GetCatalogHandle(const std::string& vkn) = 0;
  /// The server's descriptions of this client's catalogs, with client
  /// handles.
  virtual std::vector<CatalogListEntry> GetCatalogs() = 0;
  /// Returns at once; the answer comes through AsyncResult::Then.
  virtual AsyncResult Load(TileLoadRequest request) = 0;
  /// Answers at once from what the client holds, or starts one download and
  /// answers kNotReady.
  virtual client::ApiResponse<TileLoadResult, Error> TryLoad(TileLoadRequest request) = 0;
  virtual void ClearCachedResults() = 0;
  /// Cancels the requests in flight that may use the network; whether any.
  virtual bool CancelPendingRequests() = 0;
  /// Answers every request in flight with kRequestCancelled, refuses all
  /// later work and empties the LRUs; the catalogs stay held until
  /// destruction.
  virtual void Shutdown() = 0;
  virtual bool IsOnline() = 0;
};

}  // namespace tesk::quellan::datastore
