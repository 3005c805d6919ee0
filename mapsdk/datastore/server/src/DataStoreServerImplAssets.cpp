// Loading and prefetching a catalog's assets: the catalog configuration is
// read first, then the assets loader reads the assets' bundles through the
// bundle manager.
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/LoadAssetsManager.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplAssetsLogTag[] = "DataStoreServer";

using AssetsResponse = client::ApiResponse<AssetsResult, Error>;

}  // namespace

// Starts a load that hands each resource's data to data_callback and its final answer to callback.
// The word "load" only fills in StartAssets' log messages; what selects the loading branch there
// is data_callback being set.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::LoadAssets(CatalogHandle handle, AssetsRequest request,
                                                                       Base::AssetDataCallback data_callback,
                                                                       Base::AssetsCallback callback) {
  // The scope object lives until this method returns, so it spans the checks and the registration
  // made in StartAssets.
  RequestTagScope scope("LoadAssets");
  return StartAssets(handle, std::move(request), "load", std::move(data_callback), std::move(callback));
}

// Shares StartAssets with LoadAssets but passes a null data callback, which leads to the prefetch
// branch: the caller gets one final answer and no resource data.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::PrefetchAssets(CatalogHandle handle, AssetsRequest request,
                                                                           Base::AssetsCallback callback) {
  RequestTagScope scope("PrefetchAssets");
  return StartAssets(handle, std::move(request), "prefetch", nullptr, std::move(callback));
}

// Has two ways to report. A refusal found at once is returned as an Error, and callback is then
// dropped without being called. Otherwise a cancellation token is returned and the outcome comes
// through callback. A caller must handle both, since a returned Error is not repeated through the
// callback.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::StartAssets(CatalogHandle handle, AssetsRequest request,
                                                                        const char* operation,
                                                                        Base::AssetDataCallback data_callback,
                                                                        Base::AssetsCallback callback) {
  // Comes first because the lookup below goes through catalog_manager_.
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplAssetsLogTag,
                   "Failed to %s assets, the server is not initialized, catalog_handle=%zu", operation,
                   static_cast<std::size_t>(handle));
    return Error::kPreconditionFailed;
  }
  if (request.resources.empty()) {
    TESK_LOG_WARNING(kDataStoreServerImplAssetsLogTag, "Failed to %s assets, list of requested resources is empty",
                     operation);
    return Error::kBadRequest;
  }
  // The result is null for a handle that yields no catalog and also for a catalog that is not an
  // UlvoCatalog. Both cases are answered below with kUnknownCatalogHandle.
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    TESK_LOG_WARNING(kDataStoreServerImplAssetsLogTag, "Failed to %s assets, catalog not found, catalog_handle=%zu",
                     operation, static_cast<std::size_t>(handle));
    return Error::kUnknownCatalogHandle;
  }
  // A second scope, nested in the one opened by the public method. It can only be made here
  // because the name and version come from the catalog just found.
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  client::CancellationContext context;

  // The request is moved into one immutable object shared by the steps that run later. From here
  // on the parameter is moved-from, so read shared_request instead, as the registration at the end
  // does for fetch_option.
  auto shared_request = std::make_shared<const AssetsRequest>(std::move(request));
  // The load goes on after each resource's data: the callback runs as owing.
  data_callback = OwedDeliveries::WhileOwing(std::move(data_callback));
  // Runs the request in two stages: read the catalog configuration, then start the loader from its
  // callback. The closure may outlive this call, so it holds the catalog and the request by shared
  // pointer. The operation text is kept as a bare pointer, which works because both callers pass
  // string literals; a temporary string's buffer would dangle.
  auto execute = [this, catalog, handle, shared_request, operation, data_callback = std::move(data_callback)](
                     client::CancellationContext request_context, std::function<void(AssetsResponse)> completion) {
    // The catalog stays alive until the caller has its answer.
    auto answer = [catalog, completion = std::move(completion)](AssetsResponse response) {
      completion(std::move(response));
    };
    auto on_configuration = [this, catalog, handle, shared_request, operation, data_callback, request_context,
                             answer](UlvoCatalog::CatalogConfigurationResponse configuration) {
      // A successful response with an empty result is treated like a failed one, so the loader is
      // started only with a configuration in hand.
      if (!configuration.IsSuccessful() || !configuration.GetResult()) {
        // A configuration that cannot be read fails the whole request, a
        // load as a prefetch: answering a load with success would hide a
        // cancellation or the network's failure behind "nothing loaded".
        const Error error = ToDataStoreError(configuration.GetError().GetErrorCode());
        TESK_LOG_WARNING(kDataStoreServerImplAssetsLogTag,
                         "Failed to %s assets, not able to get catalog configuration, catalog_handle=%zu; error=%s",
                         operation, static_cast<std::size_t>(handle), ErrorToString(error).c_str());
        answer(error);
        return;
      }
      const LoadAssetsManager::Configuration catalog_configuration = configuration.GetResult();
      // Captures the locals by reference, so it may be called only while on_configuration is still
      // running. It must not be stored or scheduled for later.
      auto start = [&]() -> client::CancellationToken {
        std::shared_ptr<LoadAssetsManager::Collector> collector;
        if (data_callback) {
          // Adapts the bundle manager to the tile reading function that the loader expects. It
          // captures its own copy of bundle_manager_ rather than this, so the reader does not go
          // through the server object.
          auto read_encoded_tile = [bundle_manager = bundle_manager_](
                                       CatalogHandle catalog_handle, const TileRequest& tile_request,
                                       client::CancellationContext read_context,
                                       std::function<void(LoadAssetsManager::EncodedTileResponse)> done) {
            bundle_manager->GetEncodedTile(catalog_handle, tile_request, std::move(read_context), std::move(done));
          };
          // The loader gets the catalog as a non-owning pointer. What keeps that pointer valid is
          // answer, passed along as the last argument, which holds a shared pointer to the same
          // catalog. Taking the catalog out of answer's captures would remove that protection.
          collector = LoadAssetsManager::LoadAssets(handle, NonOwningPtr<UlvoCatalog>(catalog.get()),
                                                    catalog_configuration, *shared_request, read_encoded_tile,
                                                    &assets_cache_, data_callback, answer);
        } else {
          // A prefetch delivers no data, so it is given no tile reader, no assets cache and no
          // data callback.
          collector = LoadAssetsManager::PrefetchAssets(NonOwningPtr<UlvoCatalog>(catalog.get()),
                                                        catalog_configuration, *shared_request, answer);
        }
        // Without a collector there is nothing to cancel, so the context receives an empty token.
        if (!collector) {
          return client::CancellationToken();
        }
        // Covers only the making of the token. An allocation failure while starting the load
        // itself is not caught here.
        try {
          return MakeCancellationToken(collector, &LoadAssetsManager::Collector::Cancel);
        } catch (const std::bad_alloc&) {
          // The load has started and answers by itself: it runs on without
          // its cancel, which only ends it sooner.
          ::tesk::thread::NoteOutOfMemory();
          return client::CancellationToken();
        }
      };
      // This lambda is not mutable, so its captured context is const; the call below works on a
      // local copy.
      client::CancellationContext step_context = request_context;
      // A false result means that the request was cancelled before start could run. No loader
      // exists to answer in that case, so the answer is given here.
      if (!step_context.ExecuteOrCancelled(start)) {
        answer(Error::kRequestCancelled);
      }
    };
    // The same request_context goes into the configuration read and into the load that follows, so
    // one cancel applies to whichever stage is current.
    catalog->GetCatalogConfiguration(shared_request->fetch_option, request_context, std::move(on_configuration));
  };
  // Made before the request starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  pending_contexts_.Add(context, std::move(execute), std::move(callback), shared_request->fetch_option);
  return token;
}

}  // namespace tesk::quellan::datastore
