// The tile prefetch of one layer group over one or several catalogs: each
// catalog reads the group's configuration, widens the request by the
// group's virtual tiling, prefetches through the catalog manager and
// protects what it fetched; several catalogs answer through one join.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/IsTileOrAncestorIn.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "mapsdk/offline/common/LayerGroupTileSet.h"
#include "platform/core/geo/TileKeyOrder.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

// Starts the prefetch of one layer group's tiles and answers with the requested tiles it covered.
// Prefetch checks the call and refuses by return value, then hands each catalog to
// PrefetchCatalog, which runs two steps under one cancellation context: read the configuration,
// then fetch the tiles of the widened request. One catalog answers the caller directly, while
// several fill the slots of a shared PrefetchJoin by position. What a start needs is built
// beforehand, because an answer can arrive while other catalogs are still being started.
constexpr char kDataStoreServerImplPrefetchLogTag[] = "DataStoreServer";

using PrefetchJoin = MultiRequestJoin<MultiRequestResult<PrefetchResult>>;
using PrefetchResponse = PrefetchJoin::Response;
using TileOrderSet = std::set<geo::TileKey, geo::TileKeyOrder>;

// Joins the handles for the log lines: 3 and 7 give "3, 7", and an empty list gives an empty text.
std::string HandlesText(const std::vector<CatalogHandle>& handles) {
  std::string text;
  for (const CatalogHandle handle : handles) {
    text += (text.empty() ? "" : ", ") + std::to_string(handle);
  }
  return text;
}

/// The request with the tiles that the layer group's virtual tiling adds
/// to the list in use (the area when it has tiles, else the named tiles).
PrefetchRequest WidenForVirtualTiling(
    const PrefetchRequest& request,
    const std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>& configuration) {
  // With no configuration, virtual tiling off or no level set there is nothing to add.
  // PrefetchCatalog passes the pointer on untested, so the null test belongs here.
  if (!configuration || !configuration->IsVirtualTilingEnabled() || !configuration->VirtualTilingLevel()) {
    return request;
  }
  // A non-empty area hides tile_keys altogether. CompleteTilePrefetch makes the same choice, and
  // the two must stay in step, or the answer would be measured against a list that was not
  // widened.
  const bool use_area = !request.area.empty();
  const std::vector<geo::TileKey>& list = use_area ? request.area : request.tile_keys;
  TileSet virtual_tiles = ComputeLayerGroupTileSet(std::span<const geo::TileKey>(list), configuration);
  // Listed tiles leave the computed set so that none of them is added a second time. With A and B
  // listed and A, B, C computed, only C is added.
  for (const geo::TileKey& tile : list) {
    virtual_tiles.erase(tile);
  }
  std::vector<geo::TileKey> added(virtual_tiles.begin(), virtual_tiles.end());
  std::sort(added.begin(), added.end(), geo::TileKeyOrder());

  // The copy is made field by field: a field not named here falls back to its default once a
  // request is widened, so a new field of PrefetchRequest has to be carried over here too. The
  // list not in use stays empty.
  PrefetchRequest widened;
  widened.layer_group = request.layer_group;
  widened.priority = request.priority;
  widened.billing_tag = request.billing_tag;
  if (use_area) {
    widened.area = request.area;
    widened.area.insert(widened.area.end(), added.begin(), added.end());
  } else {
    // Added tiles come before the named ones here but after an area's own: named A with added B
    // and C gives B, C, A, while an area of A gives A, B, C.
    widened.tile_keys = std::move(added);
    widened.tile_keys.insert(widened.tile_keys.end(), request.tile_keys.begin(), request.tile_keys.end());
  }
  return widened;
}

/// What the catalog manager's prefetch fetched, as this catalog's answer:
/// the requested tiles that a fetched tile covers. The fetched tiles are
/// protected through the catalog's counted protections: only those a
/// caller protected stay out of eviction.
client::ApiResponse<PrefetchResult, Error> CompleteTilePrefetch(CatalogManager& manager, CatalogHandle handle,
                                                                 const PrefetchRequest& request,
                                                                 const dataservice::read::PrefetchTilesResponse& answer) {
  if (!answer.IsSuccessful()) {
    const Error error = ToDataStoreError(answer.GetError().GetErrorCode());
    TESK_LOG_WARNING(
        kDataStoreServerImplPrefetchLogTag, "Failed to prefetch tiles, catalog_handle=%zu, request=%s, error=%s",
        static_cast<std::size_t>(handle), PrefetchRequestToString(request).c_str(), ErrorToString(error).c_str());
    return error;
  }
  TileOrderSet fetched;
  for (const auto& result : answer.GetResult()) {
    // Tiles that failed one by one are passed over, so a prefetch in which some or even all tiles
    // failed is still a success, with fewer tiles or none in its answer.
    if (result && result->IsSuccessful()) {
      fetched.insert(result->GetTileKey());
    }
  }
  PrefetchResult covered;
  covered.layer_group = request.layer_group;
  // PrefetchCatalog passes the widened request, so tiles added by virtual tiling can appear in the
  // answer as well.
  for (const geo::TileKey& tile : request.area.empty() ? request.tile_keys : request.area) {
    // A fetched ancestor counts for the tiles below it: with a level 12 tile fetched, a requested
    // level 14 tile inside it is reported although its own key was not fetched.
    if (IsTileOrAncestorIn(fetched, tile)) {
      covered.tile_keys.push_back(tile);
    }
  }
  // The keys protected are the fetched ones, which may be ancestors of the tiles in the answer.
  // The last argument is false here and true for the protections callers ask for in
  // DataStoreServerImpl::Protect.
  manager.Protect(handle, request.layer_group, std::vector<geo::TileKey>(fetched.begin(), fetched.end()), false);
  return covered;
}

}  // namespace

// A returned error means that nothing was started and the callback will not be called. A returned
// token means that the outcome comes through the callback, possibly before this method returns,
// even when none of several handles is known.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::Prefetch(std::vector<CatalogHandle> handles,
                                                                     PrefetchRequest request,
                                                                     Base::PrefetchCallback callback,
                                                                     Base::PrefetchStatusCallback status_callback) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplPrefetchLogTag,
                   "Failed to prefetch tile, the server is not initialized, catalog_handles=%s, request=%s",
                   HandlesText(handles).c_str(), PrefetchRequestToString(request).c_str());
    return Error::kPreconditionFailed;
  }
  if (handles.empty()) {
    TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag, "Prefetch no catalog handles, catalog_handles=%s, request=%s",
                     HandlesText(handles).c_str(), PrefetchRequestToString(request).c_str());
    return Error::kInvalidArgument;
  }
  if (request.layer_group.empty() || (request.tile_keys.empty() && request.area.empty())) {
    TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag, "Prefetch request is invalid, catalog_handles=%s, request=%s",
                     HandlesText(handles).c_str(), PrefetchRequestToString(request).c_str());
    return Error::kInvalidArgument;
  }
  if (!IsOnline()) {
    TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag, "Prefetch not allowed in offline mode, request=%s",
                     PrefetchRequestToString(request).c_str());
    return Error::kOffline;
  }
  // The prefetch goes on after each report of its progress.
  status_callback = OwedDeliveries::WhileOwing(std::move(status_callback));
  // A catalog that is not a UlvoCatalog is treated like an unknown handle, since the cast gives
  // null for both.
  auto find_catalog = [this](CatalogHandle handle) {
    auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
    if (!catalog) {
      TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag,
                       "Failed to prefetch assets, catalog not found, catalog_handle=%zu",
                       static_cast<std::size_t>(handle));
    }
    return catalog;
  };

  // One catalog needs no join, as its response already has the form the callback takes. An unknown
  // handle is refused by return value here, whereas among several it costs only its own slot.
  if (handles.size() == 1) {
    const CatalogHandle handle = handles.front();
    const std::shared_ptr<UlvoCatalog> catalog = find_catalog(handle);
    if (!catalog) {
      return Error::kUnknownCatalogHandle;
    }
    client::CancellationContext context;
    // Made before the prefetch starts: once it may answer, nothing here throws.
    client::CancellationToken token = MakeCancellationToken(context);
    PrefetchCatalog(handle, catalog, request, context, std::move(callback), std::move(status_callback));
    return token;
  }

  // The join answers success with the catalogs that succeeded; when none
  // did, the caller learns the first failure instead of an empty success.
  auto join = std::make_shared<PrefetchJoin>(std::move(callback), handles.size(), PrefetchJoin::Rule::kAnySuccess,
                                             kDataStoreServerImplPrefetchLogTag);
  // What the catalogs' starts need is made before the first starts: once one
  // may answer, nothing here throws.
  std::vector<client::CancellationContext> contexts(handles.size());
  std::vector<client::CancellationToken> tokens;
  tokens.reserve(handles.size());
  for (const client::CancellationContext& context : contexts) {
    tokens.push_back(MakeCancellationToken(context));
  }
  client::CancellationToken token = MakeCancellationToken(join, &PrefetchJoin::Cancel);
  // A slot is a position, not a handle, and is filled by a failed lookup, a failed start or the
  // catalog's response. With handles 3, 8 and 5 and 8 unknown, slot 1 fails while slots 0 and 2 go
  // on, and the caller gets what 3 and 5 fetched.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const CatalogHandle handle = handles[i];
    try {
      const std::shared_ptr<UlvoCatalog> catalog = find_catalog(handle);
      if (!catalog) {
        join->Fail(i, Error::kUnknownCatalogHandle, "");
        continue;
      }
      // The catalog counts whatever its log line needs.
      auto forward = [join, i, handle](PrefetchResponse response) {
        // Writing the line allocates, and an exception leaving this lambda would skip the Add
        // below and leave the slot unfilled, so the try covers the line alone.
        if (!response.IsSuccessful()) {
          try {
            TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag, "Prefetch failed, catalog_handle=%zu, error=%s",
                             static_cast<std::size_t>(handle), ErrorToString(response.GetError()).c_str());
          } catch (const std::bad_alloc&) {
            ::tesk::thread::NoteOutOfMemory();  // only the line is lost
          }
        }
        join->Add(i, std::move(response));
      };
      // A start that throws has not taken the callback: it never answers.
      PrefetchCatalog(handle, catalog, request, contexts[i], std::move(forward), status_callback);
    } catch (const std::bad_alloc&) {
      // This catalog never started: it fails as out of memory, and the
      // others still complete the prefetch.
      ::tesk::thread::NoteOutOfMemory();
      join->Fail(i, Error::kUnknown, kOutOfMemoryReason);
      continue;
    }
    // This try stands apart from the one above because the catalog is already running: failing its
    // slot now would answer for it twice. Handing over the token only after the start also keeps
    // catalogs that never started out of the join.
    try {
      join->AddCancellationToken(std::move(tokens[i]));
    } catch (const std::bad_alloc&) {
      // The catalog runs on without its own cancel; its registration still
      // cancels it when the server shuts down.
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return token;
}

// Runs the configuration step and the tile step one after the other; catalog must not be null. The
// first entry in pending_contexts_ is answered only when the tile step calls its completion or the
// configuration fails. The tile step adds a second entry with the same context, so one cancel
// covers whichever step is running.
void DataStoreServerImpl::PrefetchCatalog(CatalogHandle handle, const std::shared_ptr<UlvoCatalog>& catalog,
                                          const PrefetchRequest& request, client::CancellationContext context,
                                          Base::PrefetchCallback callback,
                                          Base::PrefetchStatusCallback status_callback) {
  RequestTagScope scope("Prefetch", request.layer_group, catalog->GetVkn(), catalog->GetVersion());
  // Left empty when no progress is wanted; otherwise it adds the handle, since one status callback
  // may serve several catalogs.
  CatalogManager::PrefetchStatusCallback status;
  if (status_callback) {
    status = [status_callback = std::move(status_callback), handle](dataservice::read::PrefetchStatus progress) {
      status_callback(handle, progress);
    };
  }

  // The tile-data step, once the layer group's configuration is known.
  auto prefetch_tiles = [this, handle, status](const PrefetchRequest& effective, client::CancellationContext tiles_context,
                                               std::function<void(PrefetchResponse)> completion) {
    // Both lambdas copy effective: the widened request is a temporary of the configuration
    // callback and is gone once prefetch_tiles returns.
    auto execute = [manager = catalog_manager_, handle, effective, status](
                       client::CancellationContext prefetch_context,
                       std::function<void(dataservice::read::PrefetchTilesResponse)> done) {
      manager->Prefetch(handle, effective, std::move(prefetch_context), std::move(done), status);
    };
    auto convert = [manager = catalog_manager_, handle, effective,
                    completion = std::move(completion)](dataservice::read::PrefetchTilesResponse answer) {
      client::ApiResponse<PrefetchResult, Error> result = CompleteTilePrefetch(*manager, handle, effective, answer);
      if (result.IsSuccessful()) {
        MultiRequestResult<PrefetchResult> joined;
        joined.emplace(handle, result.MoveResult());
        completion(std::move(joined));
        return;
      }
      const Error error = result.GetError();
      if (error == Error::kRequestCancelled) {
        TESK_LOG_DEBUG(kDataStoreServerImplPrefetchLogTag,
                       "Prefetching of tile data canceled, catalog_handle=%zu, request=%s",
                       static_cast<std::size_t>(handle), PrefetchRequestToString(effective).c_str());
      } else {
        TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag,
                         "Failed to prefetch tile data, catalog_handle=%zu, request=%s, error=%s",
                         static_cast<std::size_t>(handle), PrefetchRequestToString(effective).c_str(),
                         ErrorToString(error).c_str());
      }
      completion(error);
    };
    // This step registers from the configuration's callback, when PrefetchCatalog may long have
    // returned, which is why prefetch_tiles holds this and not a reference to a local.
    pending_contexts_.Add(std::move(tiles_context), std::move(execute), std::move(convert), client::OnlineIfNotFound);
  };

  auto execute = [catalog, handle, request, prefetch_tiles](client::CancellationContext request_context,
                                                           std::function<void(PrefetchResponse)> completion) {
    auto on_configuration = [handle, request, request_context, prefetch_tiles,
                             completion](UlvoCatalog::ConfigurationDataResponse configuration) {
      // A failed configuration ends the whole request with its error, and no tile is fetched.
      if (!configuration.IsSuccessful()) {
        const Error error = configuration.GetError();
        if (error == Error::kRequestCancelled) {
          TESK_LOG_DEBUG(kDataStoreServerImplPrefetchLogTag,
                         "Prefetching of configuration canceled, catalog_handle=%zu, layer_group=%s",
                         static_cast<std::size_t>(handle), request.layer_group.c_str());
        } else {
          TESK_LOG_WARNING(kDataStoreServerImplPrefetchLogTag,
                           "Failed to prefetch configuration, catalog_handle=%zu, layer_group=%s, error=%s",
                           static_cast<std::size_t>(handle), request.layer_group.c_str(), ErrorToString(error).c_str());
        }
        completion(error);
        return;
      }
      // A successful answer with a null configuration is let through, and the request goes on
      // unwidened. From here the tile step owes the answer through completion.
      prefetch_tiles(WidenForVirtualTiling(request, configuration.GetResult().layer_group_configuration),
                     request_context, completion);
    };
    catalog->GetLayerGroupConfiguration(request.layer_group, client::OnlineIfNotFound, request_context,
                                        std::move(on_configuration));
  };
  pending_contexts_.Add(std::move(context), std::move(execute), std::move(callback), client::OnlineIfNotFound);
}

}  // namespace tesk::quellan::datastore
