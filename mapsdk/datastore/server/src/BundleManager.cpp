#include "mapsdk/datastore/server/BundleManager.h"

#include <utility>

namespace tesk::quellan::datastore {

BundleManager::BundleManager(CatalogManager* catalog_manager, std::shared_ptr<Decoder> decoder,
                             std::optional<std::string> political_view)
    : catalog_manager_(catalog_manager), decoder_(std::move(decoder)), political_view_(std::move(political_view)) {}

BundleManager::~BundleManager() { pending_contexts_.CancelAllAndWait(); }

// Placeholders until the operations land.
void BundleManager::GetEncodedTile(CatalogHandle, const TileRequest&, client::CancellationContext,
                                   EncodedTileCallback callback) {
  callback(EncodedTileResponse(Error::kNotImplemented));
}
void BundleManager::GetDecodedTile(CatalogHandle, const TileRequest&, client::CancellationContext,
                                   DecodedTileCallback callback) {
  callback(DecodedTileResponse(Error::kNotImplemented));
}
void BundleManager::GetLayerNames(CatalogHandle, const LayerNamesRequest&, client::CancellationContext,
                                  LayerNamesCallback callback) {
  callback(LayerNamesResponse(Error::kNotImplemented));
}
void BundleManager::DownloadConfiguration(CatalogHandle, const std::string&, client::FetchOptions,
                                          client::CancellationContext, ErrorCallback callback) {
  callback(Error::kNotImplemented);
}
void BundleManager::LoadLayers(CatalogHandle, const CatalogLoadRequest&, std::vector<std::string>, LayerCallback,
                               client::CancellationContext, LoadDoneCallback on_done, LayerGroupsCallback) {
  on_done(LoadDoneResponse(Error::kNotImplemented));
}
void BundleManager::ProcessLayerGroupData(DataResponse, const CatalogLoadRequest&, LayerLoadPayload,
                                          const LayerCallback&, const std::shared_ptr<Barrier>& barrier) {
  barrier->Arrive();
}
void BundleManager::FindBundle(NonOwningPtr<UlvoCatalog>, CatalogHandle, client::FetchOptions, const std::string&,
                               const geo::TileKey&, client::CancellationContext, DataCallback callback) {
  callback(DataResponse(Error::kNotImplemented));
}
void BundleManager::GetData(CatalogHandle, const TileRequest&, client::CancellationContext,
                            DataMapCallback callback) {
  callback(DataMapResponse(Error::kNotImplemented));
}

}  // namespace tesk::quellan::datastore
