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

}  // namespace tesk::quellan::datastore