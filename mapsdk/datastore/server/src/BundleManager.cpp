/*
 * Turns a tile request into answers: it finds the catalog, fetches a layer group's configuration
 * and the bundle holding the tile, and hands both to the extraction steps. FindBundle is the
 * shared core; GetData wraps it for the whole-tile calls GetEncodedTile and GetDecodedTile, while
 * LoadLayers resolves layer names to groups and runs it once per group, ending in
 * ProcessLayerGroupData. A bundle is looked for in the caches first and on the network last.
 * Asynchronous work whose continuation uses the manager is registered in pending_contexts_, which
 * the destructor cancels and waits for.
 */
#include "mapsdk/datastore/server/BundleManager.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/server/LayerHandlers.h"
#include "mapsdk/datastore/server/LayerLists.h"
#include "mapsdk/datastore/server/TileExtraction.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

namespace decoder = ::quellan::decoder;
constexpr char kBundleManagerLogTag[] = "BundleManager";

// Null both when the manager returns no catalog for the handle and when the catalog is of another
// type, since the cast then fails. Callers answer either case with kUnknownCatalogHandle.
std::shared_ptr<UlvoCatalog> FindUlvoCatalog(CatalogManager* manager, CatalogHandle handle) {
  return std::dynamic_pointer_cast<UlvoCatalog>(manager->GetCatalog(handle));
}

// Judges by traffic alone: any byte moved in either direction means kOnline. 300 bytes up and 0
// down is online; 0 and 0 is offline, which is why cache hits below are answered with empty
// statistics.
LayerLoadPayload::Source SourceOf(const client::NetworkStatistics& statistics) {
  return statistics.GetBytesUploaded() + statistics.GetBytesDownloaded() != 0 ? LayerLoadPayload::Source::kOnline
                                                                              : LayerLoadPayload::Source::kOffline;
}

// Lets a configuration and its bundle be judged together: if only one of the two came over the
// network, the sum is still not zero and SourceOf reports kOnline.
client::NetworkStatistics Sum(const client::NetworkStatistics& first, const client::NetworkStatistics& second) {
  return client::NetworkStatistics(first.GetBytesUploaded() + second.GetBytesUploaded(),
                                   first.GetBytesDownloaded() + second.GetBytesDownloaded());
}

// Failures that are not worth a warning: the caller cancelled, or asked for the cache only, where
// a miss is an ordinary outcome. With CacheOnly every error is quiet, not just a miss.
bool IsQuietFailure(Error error, client::FetchOptions fetch_option) {
  return error == Error::kRequestCancelled || fetch_option == client::CacheOnly;
}

// Stands in for a bundle when only the configuration is wanted. The bundle response is a success
// with a tile key but no data set, so code that checks the bundle for failure passes over it.
BundleManager::Data DefaultData() {
  BundleManager::Data data;
  dataservice::read::AggregatedDataResult empty;
  empty.SetTile(geo::TileKey(0, 0, 32));
  data.bundle = dataservice::read::AggregatedDataResponse(std::move(empty));
  return data;
}

// The message matters beyond logging: BundleError compares it to tell a tile without data from a
// bundle that could not be had. The statistics are empty, so such an answer adds no traffic to the
// group's source.
dataservice::read::AggregatedDataResponse NotFoundBundle(const char* message) {
  return dataservice::read::AggregatedDataResponse(
      client::ApiError(client::ErrorCode::kNotFound, message, false), client::NetworkStatistics());
}

// The catalog names no bundle for the tile: it has no data there, which its
// layers answer as kNoContent. A bundle that is named but cannot be had
// stays a failure.
constexpr const char* kNoBundleForTile = "No bundle holds the tile";

// A lookup online whose answer is kNotFound without an HTTP status: the
// partition tree was read and holds neither the tile nor an ancestor. (A
// partition it names whose data is missing fails with the blob's 404.)
bool TellsOfNoBundle(const dataservice::read::AggregatedDataResponse& response) {
  // Both conditions are needed. kNotFound with HTTP status 404 gives false and stays a download
  // failure; kNotFound with kNoHttpStatus gives true and ends up as kNoContent.
  return !response.IsSuccessful() && response.GetError().GetErrorCode() == client::ErrorCode::kNotFound &&
         response.GetError().GetHttpStatus() == client::ApiError::kNoHttpStatus;
}

// Maps a bundle failure to the error that the layers report. The code alone does not decide:
// kNotFound with kNoBundleForTile becomes kNoContent, while kNotFound with "Resource not found",
// the answer to a cache-only miss, goes through DownloadError. Changing the text at one place of
// use only would break this match.
Error BundleError(const client::ApiError& error) {
  if (error.GetErrorCode() == client::ErrorCode::kNotFound && error.GetMessage() == kNoBundleForTile) {
    return Error::kNoContent;
  }
  return DownloadError(error);
}

}  // namespace

// The catalog manager is held as a plain pointer and not owned, so it must outlive this object,
// including the wait in the destructor.
BundleManager::BundleManager(CatalogManager* catalog_manager, std::shared_ptr<Decoder> decoder,
                             std::optional<std::string> political_view)
    : catalog_manager_(catalog_manager), decoder_(std::move(decoder)), political_view_(std::move(political_view)) {}

// Continuations registered in pending_contexts_ capture this, so they must have ended before the
// members go away. The wait means that destruction can block, and that it must not be started from
// within one of those continuations.
BundleManager::~BundleManager() { pending_contexts_.CancelAllAndWait(); }

// Answers with a map of exactly one entry, keyed by the requested layer group. Success here only
// means that the configuration was had; the bundle inside the entry can still be a failure. The
// call is not registered in pending_contexts_ itself: the callbacks made here and in FindBundle do
// not capture this, and the tile calls that need the manager afterwards register around it.
void BundleManager::GetData(CatalogHandle catalog_handle, const TileRequest& request,
                            client::CancellationContext context, DataMapCallback callback) {
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(catalog_manager_, catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kBundleManagerLogTag, "GetData, unknown catalog, catalog_handle=%zu, layer_group=%s",
                     static_cast<std::size_t>(catalog_handle), request.layer_group.c_str());
    callback(DataMapResponse(Error::kUnknownCatalogHandle, client::NetworkStatistics()));
    return;
  }
  RequestTagScope tags(catalog->GetVkn(), catalog->GetVersion());
  // Offline, any requested option is lowered to CacheOnly, so FindBundle stops after the cache
  // lookups instead of starting a request.
  const client::FetchOptions fetch_option = catalog_manager_->IsOnline() ? request.fetch_option : client::CacheOnly;
  FindBundle(NonOwningPtr<UlvoCatalog>(catalog.get()), catalog_handle, fetch_option, request.layer_group,
             request.tile_key, std::move(context),
             [layer_group = request.layer_group, callback = std::move(callback)](DataResponse response) {
               if (!response.IsSuccessful()) {
                 callback(DataMapResponse(response.GetError(), response.GetPayload()));
                 return;
               }
               DataMap map;
               // MoveResult takes only the result out; the payload is still read from the response
               // on the next line.
               map.emplace(layer_group, response.MoveResult());
               callback(DataMapResponse(std::move(map), response.GetPayload()));
             });
}

// Fetches configuration and bundle side by side and answers once both are in. The bundle is sought
// in this order: index and partition, cached aggregated data, network. From the creation of the
// helper on, every path must set the second half exactly once, since the callback waits for it;
// each early return below does so first. The callback may run before this method returns when both
// halves are at hand.
void BundleManager::FindBundle(NonOwningPtr<UlvoCatalog> catalog, CatalogHandle catalog_handle,
                               client::FetchOptions fetch_option, const std::string& layer_group,
                               const geo::TileKey& tile, client::CancellationContext context, DataCallback callback) {
  // One child context for each of the two parallel requests, so that a cancellation of the
  // caller's context reaches both.
  auto children = LinkCancellationContext<2>(std::move(context));
  client::CancellationContext& bundle_context = children[0];
  client::CancellationContext& configuration_context = children[1];
  using ConfigurationResponse = UlvoCatalog::ConfigurationDataResponse;

  // Without a valid tile there is no bundle to look for: only the configuration is fetched, and
  // the answer carries the empty bundle of DefaultData. The helper is not needed, as there is a
  // single request.
  if (!tile.IsValid()) {
    catalog->GetLayerGroupConfiguration(
        layer_group, fetch_option, configuration_context,
        [callback = std::move(callback)](ConfigurationResponse response) {
          if (!response.IsSuccessful()) {
            callback(DataResponse(response.GetError(), response.GetReason(), response.GetPayload()));
            return;
          }
          Data data = DefaultData();
          data.layer_descriptors = response.GetResult().layer_descriptors;
          data.layer_group_configuration = response.GetResult().layer_group_configuration;
          callback(DataResponse(std::move(data), response.GetPayload()));
        });
    return;
  }

  using Helper = AggregatedResponseHelper<ConfigurationResponse, dataservice::read::AggregatedDataResponse>;
  // Shared, because the configuration callback and the network callback each keep the helper alive
  // until their half has arrived, in whichever order.
  auto helper = std::make_shared<Helper>([callback = std::move(callback)](
                                             ConfigurationResponse configuration,
                                             dataservice::read::AggregatedDataResponse bundle) {
    // A failed configuration fails the whole answer, whatever the bundle did, because the bundle
    // cannot be read without it. A failed bundle does not: it is passed on inside the data for the
    // reader to check.
    if (!configuration.IsSuccessful()) {
      callback(DataResponse(configuration.GetError(), configuration.GetReason(), configuration.GetPayload()));
      return;
    }
    Data data;
    data.bundle = std::move(bundle);
    data.layer_descriptors = configuration.GetResult().layer_descriptors;
    data.layer_group_configuration = configuration.GetResult().layer_group_configuration;
    // Only the configuration's traffic goes into the payload. The bundle response keeps its own,
    // which ProcessLayerGroupData adds later; adding it here as well would count it twice.
    callback(DataResponse(std::move(data), configuration.GetPayload()));
  });
  catalog->GetLayerGroupConfiguration(layer_group, fetch_option, configuration_context,
                                      [helper](ConfigurationResponse response) { helper->SetFirst(std::move(response)); });

  // The index, the indexed bundle and the aggregated data are read from the
  // cache only, here; the network is used only after all of them missed.
  geo::TileKey key = tile;
  // Four outcomes follow: out of memory ends the search; another failure is logged and falls
  // through; a success with a null index falls through silently; a real index names the bundle.
  // After a fall-through, key is still the requested tile.
  UlvoCatalog::IndexCacheResponse index = catalog->GetIndexFromCache(layer_group);
  // A read that failed for want of memory is no miss: searching the
  // quadtrees instead would answer "not found" for a tile the cache holds.
  const auto out_of_memory = [&helper](std::string_view reason) {
    // kUnknown keeps BundleError from reading this as kNoContent, and the reason travels on as the
    // message, which ends up as the reason of the layer answers. The lambda refers to the local
    // helper, so it may be used only within this call.
    helper->SetSecond(
        dataservice::read::AggregatedDataResponse(client::ApiError(client::ErrorCode::kUnknown, std::string(reason))));
  };
  if (!index.IsSuccessful() && thread::NamesOutOfMemory(index.GetReason())) {
    out_of_memory(index.GetReason());
    return;
  }
  if (!index.IsSuccessful()) {
    TESK_LOG_DEBUG(kBundleManagerLogTag,
                   "Failed to get indexes from cache and will fall back to search bundle via quadtrees, "
                   "catalog_handle = %zu, error = %s",
                   static_cast<std::size_t>(catalog_handle), ErrorToString(index.GetError()).c_str());
  } else if (index.GetResult()) {
    const Bundle entry = index.GetResult()->FindBundle(tile);
    // A root id of 0 is the index's way of saying that no bundle covers the tile. This is a
    // definite answer, so neither the caches nor the network are asked.
    if (entry.root_tile_id == 0) {
      helper->SetSecond(NotFoundBundle(kNoBundleForTile));
      return;
    }
    // The partition is stored under the bundle's root tile, not under the requested one, and the
    // result carries that root so that the reader knows where the bundle starts.
    const geo::TileKey root = geo::TileKey::FromQuadKey64(entry.root_tile_id);
    CatalogManager::PartitionResponse partition =
        catalog_manager_->GetPartition(catalog_handle, layer_group, root.ToTileId());
    if (partition.IsSuccessful()) {
      dataservice::read::AggregatedDataResult result;
      result.SetTile(root);
      result.SetData(partition.GetResult());
      helper->SetSecond(dataservice::read::AggregatedDataResponse(std::move(result), client::NetworkStatistics()));
      return;
    }
    if (thread::NamesOutOfMemory(partition.GetReason())) {
      out_of_memory(partition.GetReason());
      return;
    }
    // The index knows the bundle but its partition is not at hand. From here on the root is looked
    // up: if the index puts a level 14 tile into a bundle rooted at level 12, the cached data and
    // the network are asked for the level 12 tile.
    key = root;
  }

  auto cached = catalog->GetAggregatedDataSync(layer_group, key);
  if (cached.IsSuccessful()) {
    // Empty statistics, as nothing was transferred for this answer; any traffic counted for the
    // group then comes from the configuration.
    helper->SetSecond(dataservice::read::AggregatedDataResponse(cached.GetResult(), client::NetworkStatistics()));
    return;
  }
  if (thread::NamesOutOfMemory(cached.GetReason())) {
    out_of_memory(cached.GetReason());
    return;
  }
  // The miss must not use kNoBundleForTile: the tile may well have data that is just not cached,
  // and kNoContent would claim that it has none.
  if (fetch_option == client::CacheOnly) {
    helper->SetSecond(NotFoundBundle("Resource not found"));
    return;
  }
  // The helper is captured by value, so this callback does not depend on the manager or on this
  // call's locals.
  catalog_manager_->GetAggregatedTileData(
      catalog_handle, layer_group, key, fetch_option, bundle_context,
      [helper](dataservice::read::AggregatedDataResponse response) {
        helper->SetSecond(TellsOfNoBundle(response) ? NotFoundBundle(kNoBundleForTile) : std::move(response));
      });
}

// Collects the payloads of the group's layers together with the bundles they came from. The answer
// is all or nothing: the first failure is reported alone and layers gathered before it are
// dropped.
void BundleManager::GetEncodedTile(CatalogHandle catalog_handle, const TileRequest& request,
                                   client::CancellationContext context, EncodedTileCallback callback) {
  auto continuation = [this, catalog_handle, request, callback = std::move(callback)](DataMapResponse response) {
    if (!response.IsSuccessful()) {
      if (!IsQuietFailure(response.GetError(), request.fetch_option)) {
        TESK_LOG_WARNING(kBundleManagerLogTag, "Failed to get data to extract, catalog=%zu, request=%s, error=%s",
                         static_cast<std::size_t>(catalog_handle), TileRequestToString(request).c_str(),
                         ErrorToString(response.GetError()).c_str());
      }
      callback(EncodedTileResponse(response.GetError()));
      return;
    }
    EncodedTileData answer;
    for (const auto& [layer_group, data] : response.GetResult()) {
      auto layers = ExtractEncodedTile(*this, request, data);
      if (!layers.IsSuccessful()) {
        TESK_LOG_WARNING(kBundleManagerLogTag, "Failed to extract tile data, catalog=%zu, request=%s, error=%s",
                         static_cast<std::size_t>(catalog_handle), TileRequestToString(request).c_str(),
                         ErrorToString(layers.GetError()).c_str());
        callback(EncodedTileResponse(layers.GetError()));
        return;
      }
      for (LayerPayloadData& layer : layers.MoveResult()) {
        answer.layers.push_back(std::move(layer));
      }
      // The payloads are not copies but lie in the bundle's bytes, so the answer carries the
      // bundle data too; without it the layers could outlive the memory they refer to.
      answer.bundles.push_back(data.bundle.GetResult().GetData());
    }
    callback(EncodedTileResponse(std::move(answer)));
  };
  // The first function starts the fetch with the context that the registry hands it, and its
  // completion leads to the continuation. Both capture the request by value, as the caller's
  // reference need not last until then.
  pending_contexts_.Add(
      std::move(context),
      [this, catalog_handle, request](client::CancellationContext request_context,
                                      std::function<void(DataMapResponse)> completion) {
        GetData(catalog_handle, request, std::move(request_context), std::move(completion));
      },
      std::move(continuation), request.fetch_option);
}

// Decodes the tile of each group in the data and succeeds only if every requested layer name is
// known to one of them. Like GetEncodedTile it drops partial results on failure.
void BundleManager::GetDecodedTile(CatalogHandle catalog_handle, const TileRequest& request,
                                   client::CancellationContext context, DecodedTileCallback callback) {
  auto continuation = [this, catalog_handle, request, callback = std::move(callback)](DataMapResponse response) {
    const std::string request_text = TileRequestToString(request);
    if (!response.IsSuccessful()) {
      if (!IsQuietFailure(response.GetError(), request.fetch_option)) {
        TESK_LOG_WARNING(kBundleManagerLogTag, "Failed to get data to decode, catalog=%zu, request=%s, error=%s",
                         static_cast<std::size_t>(catalog_handle), request_text.c_str(),
                         ErrorToString(response.GetError()).c_str());
      }
      callback(DecodedTileResponse(response.GetError()));
      return;
    }
    // Starts with every requested name, duplicates merged; each group strikes the names it lists.
    // For a request of "a" and "b" where the group lists only "a", "b" is left over and the call
    // ends in kIncompleteData although the tile was decoded. With no names requested the set is
    // empty and this check cannot fail.
    std::set<std::string> not_found(request.layers.begin(), request.layers.end());
    std::vector<decoder::QuellanTile> tiles;
    for (const auto& [layer_group, data] : response.GetResult()) {
      auto tile = ExtractDecodedTile(*this, catalog_handle, request, data, not_found);
      if (!tile.IsSuccessful()) {
        TESK_LOG_WARNING(kBundleManagerLogTag,
                         "Failed to decode tile data, catalog=%zu, layer_group=%s, request=%s, error=%s",
                         static_cast<std::size_t>(catalog_handle), layer_group.c_str(), request_text.c_str(),
                         ErrorToString(tile.GetError()).c_str());
        callback(DecodedTileResponse(tile.GetError()));
        return;
      }
      tiles.push_back(tile.MoveResult());
    }
    if (!not_found.empty()) {
      TESK_LOG_WARNING(kBundleManagerLogTag, "GetDecodedTile issue, layers not found, layers=%s, request=%s",
                       JoinLayerNames(not_found).c_str(), request_text.c_str());
      callback(DecodedTileResponse(Error::kIncompleteData));
      return;
    }
    callback(DecodedTileResponse(std::move(tiles)));
  };
  pending_contexts_.Add(
      std::move(context),
      [this, catalog_handle, request](client::CancellationContext request_context,
                                      std::function<void(DataMapResponse)> completion) {
        GetData(catalog_handle, request, std::move(request_context), std::move(completion));
      },
      std::move(continuation), request.fetch_option);
}

// Needs the configuration only, no bundle. An unknown catalog is answered on the caller's thread
// before the method returns.
void BundleManager::GetLayerNames(CatalogHandle catalog_handle, const LayerNamesRequest& request,
                                  client::CancellationContext context, LayerNamesCallback callback) {
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(catalog_manager_, catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kBundleManagerLogTag, "GetLayerNames, unknown catalog, catalog_handle=%zu, layer_group=%s",
                     static_cast<std::size_t>(catalog_handle), request.layer_group.c_str());
    callback(LayerNamesResponse(Error::kUnknownCatalogHandle));
    return;
  }
  const client::FetchOptions fetch_option = catalog_manager_->IsOnline() ? request.fetch_option : client::CacheOnly;
  using ConfigurationResponse = UlvoCatalog::ConfigurationDataResponse;
  pending_contexts_.Add(
      std::move(context),
      [catalog = NonOwningPtr<UlvoCatalog>(catalog.get()), layer_group = request.layer_group, fetch_option](
          client::CancellationContext request_context, std::function<void(ConfigurationResponse)> completion) {
        catalog->GetLayerGroupConfiguration(layer_group, fetch_option, std::move(request_context),
                                            std::move(completion));
      },
      [level = request.level, callback = std::move(callback)](ConfigurationResponse response) {
        if (!response.IsSuccessful()) {
          TESK_LOG_WARNING(kBundleManagerLogTag, "Failed to get layer names, error=%s",
                           ErrorToString(response.GetError()).c_str());
          callback(LayerNamesResponse::FailedLike(response));
          return;
        }
        // Success of the fetch does not settle the answer: GetLayersByLevel still gives
        // kInvalidData when the configuration is null, and an empty list, as a success, when the
        // level has no layers.
        callback(GetLayersByLevel(response.GetResult().layer_group_configuration, level));
      },
      fetch_option);
}

// Only the outcome is passed on: the callback gets kNone or the error, and the configuration in
// the response is dropped.
void BundleManager::DownloadConfiguration(CatalogHandle catalog_handle, const std::string& layer_group,
                                          client::FetchOptions fetch_option, client::CancellationContext context,
                                          ErrorCallback callback) {
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(catalog_manager_, catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kBundleManagerLogTag, "DownloadConfiguration, unknown catalog, catalog_handle=%zu, layer_group=%s",
                     static_cast<std::size_t>(catalog_handle), layer_group.c_str());
    callback(Error::kUnknownCatalogHandle);
    return;
  }
  using ConfigurationResponse = UlvoCatalog::ConfigurationDataResponse;
  pending_contexts_.Add(
      std::move(context),
      [catalog = NonOwningPtr<UlvoCatalog>(catalog.get()), layer_group, fetch_option](
          client::CancellationContext request_context, std::function<void(ConfigurationResponse)> completion) {
        catalog->GetLayerGroupConfiguration(layer_group, fetch_option, std::move(request_context),
                                            std::move(completion));
      },
      [callback = std::move(callback)](ConfigurationResponse response) {
        callback(response.IsSuccessful() ? Error::kNone : response.GetError());
      },
      fetch_option);
}

// Runs in two stages: resolve the requested names to layer groups, then fetch the groups in
// parallel. Layers are answered one by one through on_layer, and on_done closes the load. Failures
// before the groups are known, such as an unknown catalog or a failed resolution, come through
// on_done alone; failures of a single group come through on_layer, and on_done then still reports
// success.
void BundleManager::LoadLayers(CatalogHandle catalog_handle, const CatalogLoadRequest& request,
                               std::vector<std::string> layer_groups, LayerCallback on_layer,
                               client::CancellationContext context, LoadDoneCallback on_done,
                               LayerGroupsCallback on_layer_groups) {
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(catalog_manager_, catalog_handle);
  if (!catalog) {
    on_done(LoadDoneResponse(Error::kUnknownCatalogHandle, client::NetworkStatistics()));
    return;
  }
  RequestTagScope tags(catalog->GetVkn(), catalog->GetVersion());
  const client::FetchOptions fetch_option = catalog_manager_->IsOnline() ? request.fetch_option : client::CacheOnly;
  NonOwningPtr<UlvoCatalog> catalog_ptr(catalog.get());
  using ResolutionResponse = UlvoCatalog::ResolutionResponse;

  // The context is copied, not moved, because it is used twice: for the resolution registered
  // below and, once that is done, as the parent of the groups' contexts.
  auto continuation = [this, catalog_ptr, catalog_handle, request, fetch_option, on_layer = std::move(on_layer),
                       on_done = std::move(on_done), on_layer_groups = std::move(on_layer_groups),
                       load_context = context](ResolutionResponse response) mutable {
    if (!response.IsSuccessful()) {
      on_done(LoadDoneResponse(response.GetError(), response.GetReason(), response.GetPayload()));
      return;
    }
    const LayerGroupsResolutionResult& resolution = response.GetResult();
    const LayerLoadPayload early = MakeLayerResultTemplate(catalog_handle, SourceOf(response.GetPayload()));
    // Names that lead to no group are answered at once, before on_layer_groups, with the source
    // judged by the traffic of the resolution. No group fetch would answer them later.
    ReportNameErrors(Error::kUnknownLayer, early, on_layer, resolution.unresolved_layers);
    ReportNameErrors(Error::kNoContent, early, on_layer, resolution.stem_layers);
    std::vector<std::string> groups = DistinctLayerGroups(resolution.layer_groups);
    // Without a group nothing would ever arrive at the barrier, so the load is closed here.
    // on_layer_groups is not called in this case.
    if (groups.empty()) {
      on_done(LoadDoneResponse(client::ApiNoResult(), client::NetworkStatistics()));
      return;
    }
    on_layer_groups(groups);
    // Expects one arrival per group; with three groups, on_done runs on the third.
    // ProcessLayerGroupData must therefore arrive exactly once on each of its paths: a missing
    // arrival leaves the load open forever.
    auto barrier = std::make_shared<Barrier>(static_cast<std::int32_t>(groups.size()), [on_done]() {
      on_done(LoadDoneResponse(client::ApiNoResult(), client::NetworkStatistics()));
    });
    // One child per group, so that cancelling the load reaches each group fetch that is under way.
    auto children = MakeChildCancellationContextsN(load_context, groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const std::string& group = groups[i];
      // Created anew in each round, so that the group's tag covers the start of that group's fetch
      // and does not carry over to the next.
      RequestTagScope group_tags;
      group_tags.SetLayerGroup(group);
      CatalogLoadRequest group_request;
      group_request.tile_key = request.tile_key;
      // Narrows the request to the entries this group serves, keeping their requested forms. Only
      // the tile and the layers are filled in; the fetch option travels separately, already
      // adjusted for being offline.
      group_request.layers = LayersOfLayerGroup(request.layers, resolution.layer_groups, group);
      // Each group's fetch is registered on its own: the load's registration
      // ends here, and the destructor must still cancel and wait for the
      // groups, whose answers use this manager.
      pending_contexts_.Add(
          children[i],
          [this, catalog_ptr, catalog_handle, fetch_option, group, tile = request.tile_key](
              client::CancellationContext group_context, std::function<void(DataResponse)> completion) {
            FindBundle(catalog_ptr, catalog_handle, fetch_option, group, tile, std::move(group_context),
                       std::move(completion));
          },
          [this, catalog_handle, group, group_request, on_layer, barrier](DataResponse data) {
            ProcessLayerGroupData(std::move(data), group_request, MakeLayerGroupResultTemplate(catalog_handle, group),
                                  on_layer, barrier);
          },
          fetch_option);
    }
  };

  std::vector<std::string> names;
  names.reserve(request.layers.size());
  // The resolution works on names alone, so a layer requested in two forms appears twice here, in
  // request order. LayersOfLayerGroup relies on these repeats to match each pair with its own
  // entry.
  for (const RequestedLayer& layer : request.layers) {
    names.push_back(layer.name);
  }
  const std::int32_t level = request.tile_key.Level();
  pending_contexts_.Add(
      context,
      [catalog_ptr, fetch_option, names = std::move(names), layer_groups = std::move(layer_groups), level](
          client::CancellationContext request_context, std::function<void(ResolutionResponse)> completion) {
        catalog_ptr->ResolveLayerGroups(fetch_option, names, layer_groups, level, std::move(request_context),
                                        std::move(completion));
      },
      std::move(continuation), fetch_option);
}

// Answers every layer of one group through on_layer and then arrives at the barrier. The arrival
// comes last on each path, because it may run on_done, after which no layer answer may follow.
void BundleManager::ProcessLayerGroupData(DataResponse data, const CatalogLoadRequest& group_request,
                                          LayerLoadPayload payload_template, const LayerCallback& on_layer,
                                          const std::shared_ptr<Barrier>& barrier) {
  // A first value for the case that the configuration failed and there is no bundle to count.
  payload_template.source = SourceOf(data.GetPayload());
  if (!data.IsSuccessful()) {
    ReportLayerErrors(data.GetError(), payload_template, on_layer, group_request.layers, data.GetReason());
    barrier->Arrive();
    return;
  }
  const Data& group = data.GetResult();
  // Now both transfers count: a configuration from the cache with 0 bytes and a bundle of 5000
  // downloaded bytes sum to 5000, so the layers are marked kOnline.
  payload_template.source = SourceOf(Sum(data.GetPayload(), group.bundle.GetPayload()));
  if (!group.bundle.IsSuccessful()) {
    // The layers get the mapped error, kNoContent for a tile without a bundle, while the original
    // message is kept as their reason.
    ReportLayerErrors(BundleError(group.bundle.GetError()), payload_template, on_layer, group_request.layers,
                      group.bundle.GetError().GetMessage());
    barrier->Arrive();
    return;
  }
  {
    // The block ends the life of the bundle reader and the sink before the barrier is told, so
    // neither still exists when on_done runs.
    decoder::Bundle bundle(group.bundle.GetResult().GetTile(), group.bundle.GetResult().GetData(),
                           group.layer_group_configuration, political_view_);
    // Gives each answer its own copy of the payload with the layer's name filled in. It refers to
    // locals of this method, so it may be called only while the block runs.
    auto sink = [&](const std::string& name, client::ApiResponse<LayerLoadResult, Error> answer) {
      LayerLoadPayload payload = WithLayerName(payload_template, name);
      if (answer.IsSuccessful()) {
        on_layer(LayerResponse(answer.MoveResult(), std::move(payload)));
      } else {
        on_layer(LayerResponse(answer.GetError(), answer.GetReason(), std::move(payload)));
      }
    };
    using Type = ServerLoadRequest::LayerDataType;
    // One pass per requested form over the same bundle. A layer asked for both decoded and encoded
    // is answered once in each pass, and a form nobody asked for yields an empty list, for which
    // the pass does nothing.
    ExtractLayersOfType(DecodedLayerHandler(decoder_, group.layer_group_configuration), bundle,
                        group_request.tile_key, GetLayerNamesOfType(group_request, Type::Decoded), sink);
    // Takes the shared bytes of the bundle rather than the local reader, since the encoded layers
    // point into them and live on after this method.
    ExtractLayersOfType(EncodedLayerHandler(group.bundle.GetResult().GetData()), bundle, group_request.tile_key,
                        GetLayerNamesOfType(group_request, Type::Encoded), sink);
    ExtractLayersOfType(DynamicLayerHandler(group.layer_descriptors), bundle, group_request.tile_key,
                        GetLayerNamesOfType(group_request, Type::Dynamic), sink);
  }
  barrier->Arrive();
}

}  // namespace tesk::quellan::datastore
