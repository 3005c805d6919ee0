#include "mapsdk/datastore/client/DataStoreClient.h"

#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/common/CallersCode.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"

namespace tesk::quellan::datastore {

/// The release of the server owed since the caller let go of the client,
/// for the implementation's last holder to run.
struct DataStoreClient::LetGo : ShutdownHandOver::Owed {
  // Its release runs on the calling thread: no shutdown thread for it.
  LetGo() : Owed(false) {}
};

DataStoreClient::DataStoreClient(std::shared_ptr<AbstractDataStoreServer> server, DataStoreClientSettings settings)
    : let_go_(std::make_shared<LetGo>()),
      impl_(new DataStoreClientImpl(std::move(server), settings),
            [let_go = let_go_](DataStoreClientImpl* impl) {
              // Destroys the implementation, and with it the client's hold on
              // its server, on the calling thread, counted since the caller
              // let go.
              ShutdownHandOver::RunHere([impl] { delete impl; }, let_go->Take());
            }) {}

DataStoreClient::~DataStoreClient() {
  // From here the client's hold on its server counts as let go: should the
  // client hold the server's last reference, that server's shutdown is
  // counted from now, wherever the implementation ends.
  let_go_->Owe();
  // A server thread still inside a continuation holds the implementation
  // too; it ends first, so that the implementation is destroyed here, unless
  // a call on another thread still runs in it: that call ends it.
  impl_->CloseCompletionLeases();
  impl_.reset();
}

std::shared_ptr<DataStoreClientImpl> DataStoreClient::Hold() const { return impl_; }

client::ApiResponse<std::size_t, Error> DataStoreClient::AddCatalog(const std::string& vkn,
                                                                    ClientCatalogSettings settings) {
  return Hold()->AddCatalog(vkn, std::move(settings));
}

std::optional<std::size_t> DataStoreClient::GetCatalogHandle(const std::string& vkn) {
  return Hold()->GetCatalogHandle(vkn);
}

std::vector<CatalogListEntry> DataStoreClient::GetCatalogs() { return Hold()->GetCatalogs(); }

client::ApiResponse<std::int64_t, Error> DataStoreClient::GetLatestVersion(std::size_t catalog_handle) {
  return Hold()->GetLatestVersion(catalog_handle);
}

AsyncResult DataStoreClient::Load(TileLoadRequest request) { return Hold()->Load(std::move(request)); }

Error DataStoreClient::Load(std::size_t catalog_handle, const TileRequest& request, const TileCallback& callback) {
  return Hold()->Load(catalog_handle, request, CallersCode::Guarded("Load", callback));
}

Error DataStoreClient::Load(const TileRequest& request, const TilesCallback& callback) {
  return Hold()->Load(request, CallersCode::Guarded("Load", callback));
}

AsyncLoadStart DataStoreClient::LoadAsync(std::size_t catalog_handle, const TileRequest& request,
                                          AsyncTileCallback callback) {
  return Hold()->LoadAsync(catalog_handle, request, CallersCode::Guarded("LoadAsync", std::move(callback)));
}

DataStoreClient::StartAnswer DataStoreClient::LoadAsync(const TileRequest& request, AsyncTilesCallback callback) {
  return Hold()->LoadAsync(request, CallersCode::Guarded("LoadAsync", std::move(callback)));
}

client::ApiResponse<TileLoadResult, Error> DataStoreClient::TryLoad(TileLoadRequest request) {
  return Hold()->TryLoad(std::move(request));
}

Error DataStoreClient::TryLoad(const TileRequest& request, const TilesCallback& callback) {
  return Hold()->TryLoad(request, CallersCode::Guarded("TryLoad", callback));
}

Error DataStoreClient::LoadEncoded(std::size_t catalog_handle, const TileRequest& request,
                                   const EncodedCallback& callback) {
  return Hold()->LoadEncoded(catalog_handle, request, CallersCode::Guarded("LoadEncoded", callback));
}

Error DataStoreClient::LoadEncoded(const TileRequest& request, const EncodedAllCallback& callback) {
  return Hold()->LoadEncoded(request, CallersCode::Guarded("LoadEncoded", callback));
}

DataStoreClient::StartAnswer DataStoreClient::Prefetch(const PrefetchRequest& request, PrefetchAllCallback callback,
                                                       PrefetchAllStatusCallback status_callback) {
  CallersCode::Answers answers;
  return Hold()->Prefetch(request, answers.Last("Prefetch", std::move(callback)),
                          answers.Progress("Prefetch status", std::move(status_callback)));
}

DataStoreClient::StartAnswer DataStoreClient::Prefetch(std::size_t catalog_handle, const PrefetchRequest& request,
                                                       PrefetchCallback callback,
                                                       PrefetchStatusCallback status_callback) {
  CallersCode::Answers answers;
  return Hold()->Prefetch(catalog_handle, request, answers.Last("Prefetch", std::move(callback)),
                          answers.Progress("Prefetch status", std::move(status_callback)));
}

DataStoreClient::StartAnswer DataStoreClient::PrefetchAssets(std::size_t catalog_handle, const AssetsRequest& request,
                                                             AbstractDataStoreServer::AssetsCallback callback) {
  AbstractDataStoreServer::AssetsCallback moved = CallersCode::Guarded("PrefetchAssets", std::move(callback));
  return Hold()->PrefetchAssets(catalog_handle, request, std::move(moved));
}

DataStoreClient::StartAnswer DataStoreClient::LoadAssets(std::size_t catalog_handle, const AssetsRequest& request,
                                                         AbstractDataStoreServer::AssetDataCallback data_callback,
                                                         AbstractDataStoreServer::AssetsCallback callback) {
  CallersCode::Answers answers;
  return Hold()->LoadAssets(catalog_handle, request, answers.Progress("LoadAssets data", std::move(data_callback)),
                            answers.Last("LoadAssets", std::move(callback)));
}

ConfigurationAsyncResult DataStoreClient::GetCatalogsConfiguration(const CatalogsConfigurationRequest& request) {
  return Hold()->GetCatalogsConfiguration(request);
}

bool DataStoreClient::IsCached(std::size_t catalog_handle, const TileRequest& request) {
  return Hold()->IsCached(catalog_handle, request);
}

void DataStoreClient::ClearCachedResults() { Hold()->ClearCachedResults(); }

bool DataStoreClient::CancelPendingRequests() { return Hold()->CancelPendingRequests(); }

void DataStoreClient::Shutdown() { Hold()->Shutdown(); }

bool DataStoreClient::IsOnline() { return Hold()->IsOnline(); }

}  // namespace tesk::quellan::datastore
