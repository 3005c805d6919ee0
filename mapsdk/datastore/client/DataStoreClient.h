#pragma once

#include <memory>

#include "mapsdk/datastore/client/AbstractDataStoreClient.h"
#include "mapsdk/datastore/client/DataStoreClientSettings.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"

namespace tesk::quellan::datastore {

class DataStoreClientImpl;

/// The data-store client: a thin facade over its implementation, which it
/// shares with nothing else. It holds the server through a shared pointer
/// and keeps one reference on every catalog it added until it is destroyed.
///
/// Destruction shuts the client down (every request in flight is answered
/// with kRequestCancelled), releases its catalogs on the server in handle
/// order and waits for nothing else. Destroy the client before the server's
/// last holder lets go of it.
class DataStoreClient : public AbstractDataStoreClient {
 public:
  DataStoreClient(std::shared_ptr<AbstractDataStoreServer> server, DataStoreClientSettings settings);
  ~DataStoreClient() override;

  DataStoreClient(const DataStoreClient&) = delete;
  DataStoreClient& operator=(const DataStoreClient&) = delete;

  client::ApiResponse<std::size_t, Error> AddCatalog(const std::string& vkn, ClientCatalogSettings settings) override;
  std::optional<std::size_t> GetCatalogHandle(const std::string& vkn) override;
  std::vector<CatalogListEntry> GetCatalogs() override;
  AsyncResult Load(TileLoadRequest request) override;
  client::ApiResponse<TileLoadResult, Error> TryLoad(TileLoadRequest request) override;
  void ClearCachedResults() override;
  bool CancelPendingRequests() override;
  void Shutdown() override;
  bool IsOnline() override;

 private:
  std::shared_ptr<DataStoreClientImpl> impl_;
};

}  // namespace tesk::quellan::datastore
