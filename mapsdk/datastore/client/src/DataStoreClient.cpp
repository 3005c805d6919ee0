#include "mapsdk/datastore/client/DataStoreClient.h"

#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"

namespace tesk::quellan::datastore {

DataStoreClient::DataStoreClient(std::shared_ptr<AbstractDataStoreServer> server, DataStoreClientSettings settings)
    : impl_(std::make_shared<DataStoreClientImpl>(std::move(server), settings)) {}

DataStoreClient::~DataStoreClient() = default;

client::ApiResponse<std::size_t, Error> DataStoreClient::AddCatalog(const std::string& vkn,
                                                                    ClientCatalogSettings settings) {
  return impl_->AddCatalog(vkn, std::move(settings));
}

std::optional<std::size_t> DataStoreClient::GetCatalogHandle(const std::string& vkn) {
  return impl_->GetCatalogHandle(vkn);
}

std::vector<CatalogListEntry> DataStoreClient::GetCatalogs() { return impl_->GetCatalogs(); }

AsyncResult DataStoreClient::Load(TileLoadRequest request) { return impl_->Load(std::move(request)); }

client::ApiResponse<TileLoadResult, Error> DataStoreClient::TryLoad(TileLoadRequest request) {
  return impl_->TryLoad(std::move(request));
}

void DataStoreClient::ClearCachedResults() { impl_->ClearCachedResults(); }

bool DataStoreClient::CancelPendingRequests() { return impl_->CancelPendingRequests(); }

void DataStoreClient::Shutdown() { impl_->Shutdown(); }

bool DataStoreClient::IsOnline() { return impl_->IsOnline(); }

}  // namespace tesk::quellan::datastore
