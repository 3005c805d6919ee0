#include "mapsdk/datastore/server/DataStoreServer.h"

#include <utility>

#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/decoder/LayerDescriptors.h"

namespace tesk::quellan::datastore {
namespace {

// Hands the implementation's answer (a mutable object) on to a caller who
// was promised a const one; an empty callback stays empty.
template <typename T>
std::function<void(client::ApiResponse<std::shared_ptr<T>, Error>)> ConstAdapter(
    std::function<void(client::ApiResponse<std::shared_ptr<const T>, Error>)> callback) {
  if (!callback) {
    return nullptr;
  }
  return [callback = std::move(callback)](client::ApiResponse<std::shared_ptr<T>, Error> response) {
    if (response.IsSuccessful()) {
      callback(std::shared_ptr<const T>(response.MoveResult()));
    } else {
      callback(response.GetError());
    }
  };
}

}  // namespace

DataStoreServer::DataStoreServer(DataStoreServerSettings settings)
    : impl_(std::make_unique<DataStoreServerImpl>(std::move(settings))) {}

DataStoreServer::~DataStoreServer() = default;

Error DataStoreServer::Initialize() { return impl_->Initialize(); }

client::CancellationToken DataStoreServer::AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                                      AddCatalogCallback callback) {
  return impl_->AddCatalog(vkn, std::move(settings), std::move(callback));
}

client::ApiResponse<CatalogHandle, Error> DataStoreServer::AddCatalog(const std::string& vkn,
                                                                      AddCatalogSettings settings) {
  return impl_->AddCatalog(vkn, std::move(settings));
}

Error DataStoreServer::ReleaseCatalog(CatalogHandle handle) { return impl_->ReleaseCatalog(handle); }

std::optional<CatalogHandle> DataStoreServer::GetCatalogHandle(const std::string& vkn,
                                                               std::optional<std::int64_t> version,
                                                               bool add_reference) {
  return impl_->GetCatalogHandle(vkn, version, add_reference);
}

std::vector<CatalogListEntry> DataStoreServer::GetCatalogs(const std::vector<CatalogHandle>& handles) {
  return impl_->GetCatalogs(handles);
}

client::ApiResponse<std::int64_t, Error> DataStoreServer::GetAvailableVersion(const std::string& vkn,
                                                                             cache::CacheType kind) {
  return impl_->GetAvailableVersion(vkn, kind);
}

void DataStoreServer::Load(const ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
                           client::CancellationContext context) {
  impl_->Load(request, std::move(on_layer), std::move(on_done), std::move(context));
}

DataStoreServer::StartAnswer DataStoreServer::Load(CatalogHandle handle, TileRequest request, TileCallback callback) {
  return impl_->Load(handle, std::move(request), std::move(callback));
}

client::CancellationToken DataStoreServer::LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                                       EncodedCallback callback) {
  return impl_->LoadEncoded(std::move(handles), std::move(request), std::move(callback));
}

DataStoreServer::StartAnswer DataStoreServer::LoadAssets(CatalogHandle handle, AssetsRequest request,
                                                         AssetDataCallback data_callback, AssetsCallback callback) {
  return impl_->LoadAssets(handle, std::move(request), std::move(data_callback), std::move(callback));
}

DataStoreServer::StartAnswer DataStoreServer::Prefetch(std::vector<CatalogHandle> handles, PrefetchRequest request,
                                                       PrefetchCallback callback,
                                                       PrefetchStatusCallback status_callback) {
  return impl_->Prefetch(std::move(handles), std::move(request), std::move(callback), std::move(status_callback));
}

DataStoreServer::StartAnswer DataStoreServer::PrefetchAssets(CatalogHandle handle, AssetsRequest request,
                                                             AssetsCallback callback) {
  return impl_->PrefetchAssets(handle, std::move(request), std::move(callback));
}

DataStoreServer::StartAnswer DataStoreServer::GetLatestVersion(CatalogHandle handle, VersionCallback callback) {
  return impl_->GetLatestVersion(handle, std::move(callback));
}

DataStoreServer::StartAnswer DataStoreServer::GetLayerNames(CatalogHandle handle, LayerNamesRequest request,
                                                            LayerNamesCallback callback) {
  return impl_->GetLayerNames(handle, std::move(request), std::move(callback));
}

void DataStoreServer::GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                                 LayerGroupConfigurationCallback callback,
                                                 client::CancellationContext context,
                                                 client::FetchOptions fetch_option) {
  impl_->GetLayerGroupConfiguration(handle, layer_group, std::move(callback), std::move(context), fetch_option);
}

void DataStoreServer::GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                                              client::CancellationContext context,
                                              client::FetchOptions fetch_option) {
  impl_->GetCatalogConfiguration(handle, std::move(callback), std::move(context), fetch_option);
}

void DataStoreServer::GetLayerDescriptors(CatalogHandle handle, LayerDescriptorsCallback callback,
                                          client::CancellationContext context, client::FetchOptions fetch_option) {
  impl_->GetLayerDescriptors(handle, ConstAdapter<::quellan::decoder::LayerDescriptors>(std::move(callback)),
                             std::move(context), fetch_option);
}

bool DataStoreServer::IsCached(CatalogHandle handle, const TileCacheRequest& request) {
  return impl_->IsCached(handle, request);
}

Error DataStoreServer::SetNetworkMode(bool online) { return impl_->SetNetworkMode(online); }

bool DataStoreServer::IsOnline() { return impl_->IsOnline(); }

void DataStoreServer::Protect(const std::string& vkn, const TileProtectionRequest& request) {
  impl_->Protect(vkn, request);
}

void DataStoreServer::Release() { impl_->Release(); }

void DataStoreServer::Release(const std::string& vkn, const TileProtectionRequest& request) {
  impl_->Release(vkn, request);
}

Error DataStoreServer::AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group) {
  return impl_->AddPrefetchGroup(handle, std::move(group));
}

Error DataStoreServer::RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group) {
  return impl_->RemovePrefetchGroup(handle, master_layer_group);
}

bool DataStoreServer::AddLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return impl_->AddLinkedCatalogs(links);
}

bool DataStoreServer::RemoveLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return impl_->RemoveLinkedCatalogs(links);
}

bool DataStoreServer::SetTokenProvider(CatalogHandle handle,
                                       client::AuthenticationSettings::TokenProviderCallback provider) {
  return impl_->SetTokenProvider(handle, std::move(provider));
}

bool DataStoreServer::ClearCache() { return impl_->ClearCache(); }

AbstractCacheUpdateManager* DataStoreServer::GetCacheUpdateManager() { return impl_->GetCacheUpdateManager(); }

::quellan::decoder::AbstractSchemaDecoder* DataStoreServer::GetDecoder() { return impl_->GetDecoder(); }

std::uint64_t DataStoreServer::GetCacheSize(cache::CacheType kind) { return impl_->GetCacheSize(kind); }

std::uint64_t DataStoreServer::SetCacheSize(std::uint64_t size_in_bytes) {
  return impl_->SetCacheSize(size_in_bytes);
}

DataStoreServer::StartAnswer DataStoreServer::GetEstimatedSize(CatalogHandle handle, EstimatedSizeRequest request,
                                                               SizeEstimateCallback callback) {
  return impl_->GetEstimatedSize(handle, std::move(request), std::move(callback));
}

TrafficStatistics DataStoreServer::GetNetworkStatistics() { return NetworkStatisticsRecorder::Instance().GetTotals(); }

DataStoreServer::StartAnswer DataStoreServer::GetVersionReleaseTimePoint(CatalogHandle handle,
                                                                         ReleaseTimeCallback callback) {
  return impl_->GetVersionReleaseTimePoint(handle, std::move(callback));
}

}  // namespace tesk::quellan::datastore
