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
/// The client is one of its server's holders (see DataStoreServer): while
/// the caller keeps the client, the server stays. Destroying the client lets
/// go of the server before the destructor returns, counted from that
/// moment: after it, no task, continuation or copy of the client's holds the
/// server, except an implementation that a call still running on another
/// thread (or a continuation on this one) keeps, whose end is counted as
/// part of the server's shutdown. The callbacks given to a call (a Then, a
/// load's or a prefetch's) are let go of inside the call's last answer, as
/// it returns, so a client or server they capture goes there. So once a
/// caller destroyed its clients and let go of its server, in either order,
/// and every answer it waited for came, ShutdownHandOver::
/// WaitForHandedOver is all it needs before it opens the same cache folders
/// again.
///
/// Destruction first waits for the client's continuations still running on
/// other threads (a server thread delivering an answer, the caller's
/// callback included), so that the implementation is destroyed on the
/// destroying thread; it then shuts the client down (every request in
/// flight is answered with kRequestCancelled), releases its catalogs on the
/// server in handle order and waits for nothing else: that release runs on
/// the destroying thread, also inside a callback, and takes no lock that a
/// caller of the library may hold there (the server calls no callback
/// while it holds its catalog lock). Every call keeps the
/// implementation until it returns: when a call still runs on another
/// thread, that call does the rest of the destruction as it returns. A
/// callback may destroy the client, also while the call that started its
/// request still runs on another thread, and with it the server's last
/// reference (the server's shutdown then runs where DataStoreServer says,
/// without waiting for the request that is answering, and
/// ShutdownHandOver::WaitForHandedOver waits for it); a callback must not
/// wait for another thread to destroy it. Every load in flight as the client
/// goes is answered once (its own answer, kRequestCancelled, or out of
/// memory), however short of memory the destroying thread is.
///
/// A callback that throws (one given to a load, a prefetch or an asset
/// load, or to AsyncResult::Then) is caught where the client calls it,
/// logged as an error naming it, and the request goes on as if it had
/// returned.
class DataStoreClient : public AbstractDataStoreClient {
 public:
  /// Throws std::bad_alloc, or std::system_error when the wait at exit
  /// cannot be registered (ShutdownHandOver; the next client's construction
  /// tries again); nothing of the client is made then.
  DataStoreClient(std::shared_ptr<AbstractDataStoreServer> server, DataStoreClientSettings settings);
  ~DataStoreClient() override;

  DataStoreClient(const DataStoreClient&) = delete;
  DataStoreClient& operator=(const DataStoreClient&) = delete;

  client::ApiResponse<std::size_t, Error> AddCatalog(const std::string& vkn, ClientCatalogSettings settings) override;
  std::optional<std::size_t> GetCatalogHandle(const std::string& vkn) override;
  std::vector<CatalogListEntry> GetCatalogs() override;
  client::ApiResponse<std::int64_t, Error> GetLatestVersion(std::size_t catalog_handle) override;
  AsyncResult Load(TileLoadRequest request) override;
  Error Load(std::size_t catalog_handle, const TileRequest& request, const TileCallback& callback) override;
  Error Load(const TileRequest& request, const TilesCallback& callback) override;
  AsyncLoadStart LoadAsync(std::size_t catalog_handle, const TileRequest& request,
                           AsyncTileCallback callback) override;
  StartAnswer LoadAsync(const TileRequest& request, AsyncTilesCallback callback) override;
  client::ApiResponse<TileLoadResult, Error> TryLoad(TileLoadRequest request) override;
  Error TryLoad(const TileRequest& request, const TilesCallback& callback) override;
  Error LoadEncoded(std::size_t catalog_handle, const TileRequest& request, const EncodedCallback& callback) override;
  Error LoadEncoded(const TileRequest& request, const EncodedAllCallback& callback) override;
  StartAnswer Prefetch(const PrefetchRequest& request, PrefetchAllCallback callback,
                       PrefetchAllStatusCallback status_callback) override;
  StartAnswer Prefetch(std::size_t catalog_handle, const PrefetchRequest& request, PrefetchCallback callback,
                       PrefetchStatusCallback status_callback) override;
  StartAnswer PrefetchAssets(std::size_t catalog_handle, const AssetsRequest& request,
                             AbstractDataStoreServer::AssetsCallback callback) override;
  StartAnswer LoadAssets(std::size_t catalog_handle, const AssetsRequest& request,
                         AbstractDataStoreServer::AssetDataCallback data_callback,
                         AbstractDataStoreServer::AssetsCallback callback) override;
  ConfigurationAsyncResult GetCatalogsConfiguration(const CatalogsConfigurationRequest& request) override;
  bool IsCached(std::size_t catalog_handle, const TileRequest& request) override;
  void ClearCachedResults() override;
  bool CancelPendingRequests() override;
  void Shutdown() override;
  bool IsOnline() override;

 private:
  /// The implementation, for the length of the calling expression: a call
  /// holds it until it returns, whoever destroys the client meanwhile.
  std::shared_ptr<DataStoreClientImpl> Hold() const;

  struct LetGo;
  /// Shared with the implementation's deleter: since when the client's
  /// release of its server is owed.
  std::shared_ptr<LetGo> let_go_;
  std::shared_ptr<DataStoreClientImpl> impl_;
};

}  // namespace tesk::quellan::datastore
