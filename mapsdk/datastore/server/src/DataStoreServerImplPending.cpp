// The operations whose work is not in place yet: each refuses with
// kNotImplemented in the form its interface answers, so that a caller sees
// a clear failure rather than a silent success.
#include <utility>

#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kLogTag[] = "DataStoreServer";

Error NotImplemented(const char* operation) {
  TESK_LOG_ERROR(kLogTag, "%s is not implemented", operation);
  return Error::kNotImplemented;
}

}  // namespace

std::vector<LayerGroupSizeEstimate> DataStoreServerImpl::EstimateLayerGroupSizes(const EstimatedSizeRequest&,
                                                                                const BundleIndexes&,
                                                                                const CatalogConfigurationResponse&) {
  NotImplemented("EstimateLayerGroupSizes");
  return {};
}

std::optional<CatalogHandle> DataStoreServerImpl::GetCatalogHandle(const std::string&, std::optional<std::int64_t>,
                                                                   bool) {
  NotImplemented("GetCatalogHandle");
  return std::nullopt;
}

std::vector<CatalogListEntry> DataStoreServerImpl::GetCatalogs(const std::vector<CatalogHandle>&) {
  NotImplemented("GetCatalogs");
  return {};
}

client::ApiResponse<std::int64_t, Error> DataStoreServerImpl::GetAvailableVersion(const std::string&,
                                                                                 cache::CacheType) {
  return NotImplemented("GetAvailableVersion");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::LoadAssets(CatalogHandle, AssetsRequest,
                                                                       Base::AssetDataCallback, Base::AssetsCallback) {
  return NotImplemented("LoadAssets");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::Prefetch(std::vector<CatalogHandle>, PrefetchRequest,
                                                                     Base::PrefetchCallback,
                                                                     Base::PrefetchStatusCallback) {
  return NotImplemented("Prefetch");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::PrefetchAssets(CatalogHandle, AssetsRequest,
                                                                           Base::AssetsCallback) {
  return NotImplemented("PrefetchAssets");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetLatestVersion(CatalogHandle, Base::VersionCallback) {
  return NotImplemented("GetLatestVersion");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetLayerNames(CatalogHandle, LayerNamesRequest,
                                                                          Base::LayerNamesCallback) {
  return NotImplemented("GetLayerNames");
}

void DataStoreServerImpl::GetLayerGroupConfiguration(CatalogHandle, const std::string&,
                                                     MutableLayerGroupConfigurationCallback callback,
                                                     client::CancellationContext, client::FetchOptions) {
  const Error error = NotImplemented("GetLayerGroupConfiguration");
  if (callback) {
    callback(error);
  }
}

void DataStoreServerImpl::GetCatalogConfiguration(CatalogHandle, Base::CatalogConfigurationCallback callback,
                                                  client::CancellationContext, client::FetchOptions) {
  const Error error = NotImplemented("GetCatalogConfiguration");
  if (callback) {
    callback(error);
  }
}

void DataStoreServerImpl::GetLayerDescriptors(CatalogHandle, MutableLayerDescriptorsCallback callback,
                                              client::CancellationContext, client::FetchOptions) {
  const Error error = NotImplemented("GetLayerDescriptors");
  if (callback) {
    callback(error);
  }
}

bool DataStoreServerImpl::IsCached(CatalogHandle, const TileCacheRequest&) {
  NotImplemented("IsCached");
  return false;
}

bool DataStoreServerImpl::ClearCache() {
  NotImplemented("ClearCache");
  return false;
}

std::uint64_t DataStoreServerImpl::GetCacheSize(cache::CacheType) {
  NotImplemented("GetCacheSize");
  return 0;
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetEstimatedSize(CatalogHandle, EstimatedSizeRequest,
                                                                             Base::SizeEstimateCallback) {
  return NotImplemented("GetEstimatedSize");
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetVersionReleaseTimePoint(CatalogHandle,
                                                                                       Base::ReleaseTimeCallback) {
  return NotImplemented("GetVersionReleaseTimePoint");
}

}  // namespace tesk::quellan::datastore
