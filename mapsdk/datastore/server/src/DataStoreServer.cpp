#include "mapsdk/datastore/server/DataStoreServer.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CallersCode.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/src/HeldCacheUpdateManager.h"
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

/// The shutdown owed since the caller let go, for the implementation's last
/// holder to run, and the cache folders it counts by.
struct DataStoreServer::LetGo : ShutdownHandOver::Owed {
  explicit LetGo(const cache::CacheSettings& settings) {
    for (const std::optional<std::string>* path : {&settings.disk_path_mutable, &settings.disk_path_protected}) {
      if (*path && !(*path)->empty()) {
        folders.push_back(**path);
      }
    }
  }
  std::vector<std::string> folders;
};

DataStoreServer::DataStoreServer(DataStoreServerSettings settings)
    : let_go_(std::make_shared<LetGo>(settings.cache_settings)),
      impl_(new DataStoreServerImpl(std::move(settings)),
            [let_go = let_go_](DataStoreServerImpl* impl) {
              // Runs the shutdown where the last holder let go.
              ShutdownHandOver::Run([impl] { delete impl; }, let_go->Take());
            }),
      cache_update_manager_(
          std::make_unique<HeldCacheUpdateManager>(DataStoreServerImpl::ShareCacheUpdateManager(impl_))) {}

// The implementation's destructor is the shutdown. It is counted from here
// (ShutdownHandOver::WaitForHandedOver and process exit wait for it), also
// when a call on another thread still holds the implementation and so runs
// the shutdown as it returns.
DataStoreServer::~DataStoreServer() {
  let_go_->Owe();
  cache_update_manager_.reset();
  impl_.reset();
}

std::shared_ptr<DataStoreServerImpl> DataStoreServer::Hold() const { return impl_; }

Error DataStoreServer::Initialize() {
  // From here the server's caches may hold its folders: its shutdown counts
  // until they are free.
  let_go_->Opens(let_go_->folders);
  const Error result = Hold()->Initialize();
  if (result != Error::kNone) {
    // Refused its folders (another server or process holds them): its
    // drop then waits for no one else's lock on them.
    let_go_->Refused();
  }
  return result;
}

std::string DataStoreServer::InitializeFailureReason() const { return Hold()->InitializeFailureReason(); }

client::CancellationToken DataStoreServer::AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                                      AddCatalogCallback callback) {
  return Hold()->AddCatalog(vkn, std::move(settings), CallersCode::Guarded("AddCatalog", std::move(callback)));
}

client::ApiResponse<CatalogHandle, Error> DataStoreServer::AddCatalog(const std::string& vkn,
                                                                      AddCatalogSettings settings) {
  return Hold()->AddCatalog(vkn, std::move(settings));
}

Error DataStoreServer::ReleaseCatalog(CatalogHandle handle) { return Hold()->ReleaseCatalog(handle); }

std::optional<CatalogHandle> DataStoreServer::GetCatalogHandle(const std::string& vkn,
                                                               std::optional<std::int64_t> version,
                                                               bool add_reference) {
  return Hold()->GetCatalogHandle(vkn, version, add_reference);
}

std::vector<CatalogListEntry> DataStoreServer::GetCatalogs(const std::vector<CatalogHandle>& handles) {
  return Hold()->GetCatalogs(handles);
}

client::ApiResponse<std::int64_t, Error> DataStoreServer::GetAvailableVersion(const std::string& vkn,
                                                                             cache::CacheType kind) {
  return Hold()->GetAvailableVersion(vkn, kind);
}

void DataStoreServer::Load(const ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
                           client::CancellationContext context) {
  CallersCode::Answers answers;
  Hold()->Load(request, answers.Progress("Load on_layer", std::move(on_layer)),
               answers.Last("Load on_done", std::move(on_done)), std::move(context));
}

DataStoreServer::StartAnswer DataStoreServer::Load(CatalogHandle handle, TileRequest request, TileCallback callback) {
  return Hold()->Load(handle, std::move(request), CallersCode::Guarded("Load", std::move(callback)));
}

client::CancellationToken DataStoreServer::LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                                       EncodedCallback callback) {
  return Hold()->LoadEncoded(std::move(handles), std::move(request),
                             CallersCode::Guarded("LoadEncoded", std::move(callback)));
}

DataStoreServer::StartAnswer DataStoreServer::LoadAssets(CatalogHandle handle, AssetsRequest request,
                                                         AssetDataCallback data_callback, AssetsCallback callback) {
  CallersCode::Answers answers;
  return Hold()->LoadAssets(handle, std::move(request), answers.Progress("LoadAssets data", std::move(data_callback)),
                            answers.Last("LoadAssets", std::move(callback)));
}

DataStoreServer::StartAnswer DataStoreServer::Prefetch(std::vector<CatalogHandle> handles, PrefetchRequest request,
                                                       PrefetchCallback callback,
                                                       PrefetchStatusCallback status_callback) {
  CallersCode::Answers answers;
  return Hold()->Prefetch(std::move(handles), std::move(request), answers.Last("Prefetch", std::move(callback)),
                          answers.Progress("Prefetch status", std::move(status_callback)));
}

DataStoreServer::StartAnswer DataStoreServer::PrefetchAssets(CatalogHandle handle, AssetsRequest request,
                                                             AssetsCallback callback) {
  return Hold()->PrefetchAssets(handle, std::move(request),
                                CallersCode::Guarded("PrefetchAssets", std::move(callback)));
}

DataStoreServer::StartAnswer DataStoreServer::GetLatestVersion(CatalogHandle handle, VersionCallback callback) {
  return Hold()->GetLatestVersion(handle, CallersCode::Guarded("GetLatestVersion", std::move(callback)));
}

DataStoreServer::StartAnswer DataStoreServer::GetLayerNames(CatalogHandle handle, LayerNamesRequest request,
                                                            LayerNamesCallback callback) {
  return Hold()->GetLayerNames(handle, std::move(request), CallersCode::Guarded("GetLayerNames", std::move(callback)));
}

void DataStoreServer::GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                                 LayerGroupConfigurationCallback callback,
                                                 client::CancellationContext context,
                                                 client::FetchOptions fetch_option) {
  Hold()->GetLayerGroupConfiguration(handle, layer_group,
                                     CallersCode::Guarded("GetLayerGroupConfiguration", std::move(callback)),
                                     std::move(context), fetch_option);
}

void DataStoreServer::GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                                              client::CancellationContext context,
                                              client::FetchOptions fetch_option) {
  Hold()->GetCatalogConfiguration(handle, CallersCode::Guarded("GetCatalogConfiguration", std::move(callback)),
                                  std::move(context), fetch_option);
}

void DataStoreServer::GetLayerDescriptors(CatalogHandle handle, LayerDescriptorsCallback callback,
                                          client::CancellationContext context, client::FetchOptions fetch_option) {
  Hold()->GetLayerDescriptors(handle,
                              ConstAdapter<::quellan::decoder::LayerDescriptors>(
                                  CallersCode::Guarded("GetLayerDescriptors", std::move(callback))),
                              std::move(context), fetch_option);
}

bool DataStoreServer::IsCached(CatalogHandle handle, const TileCacheRequest& request) {
  return Hold()->IsCached(handle, request);
}

Error DataStoreServer::SetNetworkMode(bool online) { return Hold()->SetNetworkMode(online); }

bool DataStoreServer::IsOnline() { return Hold()->IsOnline(); }

void DataStoreServer::Protect(const std::string& vkn, const TileProtectionRequest& request) {
  Hold()->Protect(vkn, request);
}

void DataStoreServer::Release() { Hold()->Release(); }

void DataStoreServer::Release(const std::string& vkn, const TileProtectionRequest& request) {
  Hold()->Release(vkn, request);
}

Error DataStoreServer::AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group) {
  return Hold()->AddPrefetchGroup(handle, std::move(group));
}

Error DataStoreServer::RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group) {
  return Hold()->RemovePrefetchGroup(handle, master_layer_group);
}

bool DataStoreServer::AddLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return Hold()->AddLinkedCatalogs(links);
}

bool DataStoreServer::RemoveLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return Hold()->RemoveLinkedCatalogs(links);
}

bool DataStoreServer::SetTokenProvider(CatalogHandle handle,
                                       client::AuthenticationSettings::TokenProviderCallback provider) {
  return Hold()->SetTokenProvider(handle, std::move(provider));
}

bool DataStoreServer::ClearCache() { return Hold()->ClearCache(); }

AbstractCacheUpdateManager* DataStoreServer::GetCacheUpdateManager() {
  // The caller gets the manager through the forwarder that holds the
  // implementation for each call.
  Hold()->NoteCacheUpdateManagerRequest();
  return cache_update_manager_.get();
}

::quellan::decoder::AbstractSchemaDecoder* DataStoreServer::GetDecoder() { return Hold()->GetDecoder(); }

std::uint64_t DataStoreServer::GetCacheSize(cache::CacheType kind) { return Hold()->GetCacheSize(kind); }

std::uint64_t DataStoreServer::SetCacheSize(std::uint64_t size_in_bytes) {
  return Hold()->SetCacheSize(size_in_bytes);
}

DataStoreServer::StartAnswer DataStoreServer::GetEstimatedSize(CatalogHandle handle, EstimatedSizeRequest request,
                                                               SizeEstimateCallback callback) {
  return Hold()->GetEstimatedSize(handle, std::move(request),
                                  CallersCode::Guarded("GetEstimatedSize", std::move(callback)));
}

TrafficStatistics DataStoreServer::GetNetworkStatistics() { return NetworkStatisticsRecorder::Instance().GetTotals(); }

DataStoreServer::StartAnswer DataStoreServer::GetVersionReleaseTimePoint(CatalogHandle handle,
                                                                         ReleaseTimeCallback callback) {
  return Hold()->GetVersionReleaseTimePoint(handle,
                                            CallersCode::Guarded("GetVersionReleaseTimePoint", std::move(callback)));
}

}  // namespace tesk::quellan::datastore
