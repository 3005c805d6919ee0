/*
 * Routes catalog operations from a handle to the catalog behind it, and reports an unknown handle
 * as an error value, a callback answer, a false result or a logged no-op, depending on the
 * signature. The synchronous reads and the version change run under a shared hold of lock_. The
 * asynchronous ones take a shared pointer to the catalog and run without the lock, because their
 * callbacks may re-enter the manager; they are registered in pending_contexts_, which SetOnline
 * cancels on going offline. A prefetch has two stages: an index read, then a prefetch of the
 * bundle roots found through that index.
 */
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/PrefetchBundleRoots.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kCatalogManagerOperationsLogTag[] = "CatalogManager";

client::ApiError UnknownCatalogHandle() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Unknown catalog handle");
}

// A failed index read of a prefetch, answered in the platform's terms: a
// cancellation stays "Cancelled", any other failure keeps its kind, so that
// a missing network or index is not taken for the caller's own cancel.
client::ApiError IndexReadFailure(Error error) {
  using client::ErrorCode;
  // Starts as kUnknown so that an error without its own case still gets an answer. kTimeOut, for
  // example, leaves as kRequestTimeout, while an unlisted value leaves as kUnknown; both carry the
  // ErrorToString text of the original error, so the message still tells them apart.
  ErrorCode code = ErrorCode::kUnknown;
  switch (error) {
    case Error::kRequestCancelled:
      return client::ApiError::Cancelled();
    case Error::kInvalidArgument:
      code = ErrorCode::kInvalidArgument;
      break;
    case Error::kTimeOut:
      code = ErrorCode::kRequestTimeout;
      break;
    case Error::kInternalServerFailure:
      code = ErrorCode::kInternalFailure;
      break;
    case Error::kServiceUnavailable:
      code = ErrorCode::kServiceUnavailable;
      break;
    case Error::kAccessDenied:
      code = ErrorCode::kAccessDenied;
      break;
    case Error::kBadRequest:
      code = ErrorCode::kBadRequest;
      break;
    case Error::kPreconditionFailed:
      code = ErrorCode::kPreconditionFailed;
      break;
    case Error::kNotFound:
      code = ErrorCode::kNotFound;
      break;
    case Error::kTooManyRequests:
      code = ErrorCode::kTooManyRequests;
      break;
    case Error::kNetworkConnectionError:
      code = ErrorCode::kNetworkConnection;
      break;
    case Error::kCacheIO:
      code = ErrorCode::kCacheIO;
      break;
    case Error::kNoSpaceLeft:
      code = ErrorCode::kNoSpaceLeft;
      break;
    case Error::kOffline:
      code = ErrorCode::kOffline;
      break;
    case Error::kCertificateRejected:
      code = ErrorCode::kCertificateRejected;
      break;
    default:
      break;
  }
  return client::ApiError(code, ErrorToString(error));
}

// The prefetch of the bundles that hold the request's tiles, once the layer
// group's index is known. `catalog` is not owned: this runs as the answer of
// the catalog's own index request, which the catalog waits for before it goes.
void PrefetchBundles(UlvoCatalog& catalog, const PrefetchRequest& request, const UlvoCatalog::IndexesResponse& indexes,
                     client::CancellationContext context, const CatalogManager::PrefetchCallback& callback,
                     const CatalogManager::PrefetchStatusCallback& status_callback) {
  // Each early exit here answers the callback and returns, and the last path hands the callback to
  // PrefetchTiles. A new exit must answer it too, or the request that CatalogManager::Prefetch
  // registered would never complete.
  if (!indexes.IsSuccessful()) {
    callback(IndexReadFailure(indexes.GetError()));
    return;
  }
  const auto found = indexes.GetResult().find(request.layer_group);
  // A missing entry and an entry with a null index are answered alike. The pointer is dereferenced
  // just below, so both have to be caught here.
  if (found == indexes.GetResult().end() || !found->second) {
    callback(client::ApiError(client::ErrorCode::kNotFound, "Index not found"));
    return;
  }
  std::vector<geo::TileKey> roots = ResolvePrefetchBundleRoots(request, *found->second);
  // No roots is answered as kNotFound, not as a successful prefetch of zero tiles.
  if (roots.empty()) {
    callback(client::ApiError(client::ErrorCode::kNotFound, "No data available"));
    return;
  }
  // Announces the work ahead before the prefetch starts: with 5 roots of which 2 are cached, the
  // status is {0, 3, 0}. The subtraction cannot wrap, since cached grows by at most one per root.
  // Without a status callback the cache checks are skipped altogether.
  if (status_callback) {
    std::uint64_t cached = 0;
    for (const geo::TileKey& root : roots) {
      cached += catalog.IsTileCached(request.layer_group, root) ? 1 : 0;
    }
    status_callback(read::PrefetchStatus{0, roots.size() - cached, 0});
  }
  // Built afresh so that the roots take the place of the caller's tile keys; a field not set here
  // keeps its default. The roots are moved away, so their count has to be used before this point.
  PrefetchRequest bundles;
  bundles.tile_keys = std::move(roots);
  bundles.layer_group = request.layer_group;
  bundles.priority = request.priority;
  bundles.billing_tag = request.billing_tag;
  catalog.PrefetchTiles(bundles, std::move(context), callback, status_callback);
}

}  // namespace

// Blocks until the catalog has its answer, with the shared lock held so that the map entry stays
// valid meanwhile. Passing false allows a read beyond the cache, and nullopt leaves the start
// version at its default. A failure is logged with the handle and then returned unchanged.
CatalogManager::VersionResponse CatalogManager::GetLatestVersion(CatalogHandle handle) {
  std::shared_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  if (it == catalogs_.end()) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag,
                   "Failed to get the latest catalog version - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return Error::kUnknownCatalogHandle;
  }
  VersionResponse answer = it->second->GetLatestVersionSync(false, std::nullopt);
  if (!answer.IsSuccessful()) {
    TESK_LOG_WARNING(kCatalogManagerOperationsLogTag, "Failed to get the latest catalog version, catalog=%zu, error=%s",
                     static_cast<std::size_t>(handle), ErrorToString(answer.GetError()).c_str());
  }
  return answer;
}

// Moves the version forward only. With 12 as the current version, 13 is applied and gives kNone,
// while 12 and 11 are both refused with kInvalidArgument, so repeating a successful call with the
// same version reports an error.
Error CatalogManager::SetVersion(CatalogHandle handle, std::int64_t version) {
  std::shared_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  if (it == catalogs_.end()) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag, "Failed to set the catalog version - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return Error::kUnknownCatalogHandle;
  }
  const std::int64_t current = it->second->GetVersion();
  if (current < version) {
    it->second->SetVersion(version);
    return Error::kNone;
  }
  TESK_LOG_ERROR(kCatalogManagerOperationsLogTag,
                 "The version to set is older than the current catalog version, catalog=%zu, "
                 "requested_version=%lld, current_version=%lld",
                 static_cast<std::size_t>(handle), static_cast<long long>(version), static_cast<long long>(current));
  return Error::kInvalidArgument;
}

// Looks the partition up by its id, with no data handle. GetDataSync reads from the cache alone,
// so a partition that is not cached is an error even while the manager is online.
CatalogManager::PartitionResponse CatalogManager::GetPartition(CatalogHandle handle, const std::string& layer,
                                                               const std::string& partition) {
  std::shared_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  if (it == catalogs_.end()) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag,
                   "Failed to get a partition - unknown catalog handle %zu, layer=%s, partition=%s",
                   static_cast<std::size_t>(handle), layer.c_str(), partition.c_str());
    return Error::kUnknownCatalogHandle;
  }
  return it->second->GetDataSync(layer, partition, std::nullopt);
}

void CatalogManager::GetAggregatedTileData(CatalogHandle handle, const std::string& layer, const geo::TileKey& tile,
                                           client::FetchOptions fetch_option, client::CancellationContext context,
                                           AggregatedDataCallback callback) {
  // The catalog is called, and a refusal answered, without the lock: either
  // may come back into the manager on this thread.
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(handle);
  if (!catalog) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag,
                   "Failed to get aggregated tile data - unknown catalog handle %zu, layer=%s, tile=%s",
                   static_cast<std::size_t>(handle), layer.c_str(), tile.ToTileId().c_str());
    callback(UnknownCatalogHandle());
    return;
  }
  // Borrows catalog, layer and tile by reference, which holds only if it runs before this function
  // returns. The inner callback may run later, so it keeps its own copies of the handle and layer
  // and owns the completion.
  auto execute = [this, &catalog, handle, &layer, &tile, fetch_option](
                     client::CancellationContext request_context, AggregatedDataCallback completion) {
    catalog->GetAggregatedData(
        layer, tile, fetch_option, std::move(request_context),
        [this, handle, layer, completion = std::move(completion)](read::AggregatedDataResponse response) {
          // Protecting comes before completing, so that the caller receives the data with this
          // step already done. The tile is taken from the result, not from the request, and has to
          // be read before the response is moved into the completion.
          if (response.IsSuccessful()) {
            // Counted: only a tile that someone protects in every layer is
            // protected here too.
            Protect(handle, layer, {response.GetResult().GetTile()}, false);
          }
          completion(std::move(response));
        });
  };
  // Registered with the read's own option, so that going offline leaves a
  // cache-only read alone.
  pending_contexts_.Add<read::AggregatedDataResponse>(std::move(context), std::move(execute), std::move(callback),
                                                      fetch_option);
}

void CatalogManager::Prefetch(CatalogHandle handle, const PrefetchRequest& request,
                              client::CancellationContext context, PrefetchCallback callback,
                              PrefetchStatusCallback status_callback) {
  // Checked before the handle is looked up, so an unknown handle is also answered with "Offline"
  // in this state. The code here is kPreconditionFailed, whereas Catalog::PrefetchTiles answers
  // its own offline check with kOffline; a caller should be ready for either if the mode changes
  // during the index read.
  if (!online_.load()) {
    TESK_LOG_DEBUG(kCatalogManagerOperationsLogTag,
                   "Failed to prefetch, prefetch is not permitted in offline, catalog_handle=%zu, request=%s",
                   static_cast<std::size_t>(handle), PrefetchRequestToString(request).c_str());
    callback(client::ApiError(client::ErrorCode::kPreconditionFailed, "Offline"));
    return;
  }
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(handle);
  if (!catalog) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag, "Failed to prefetch - unknown catalog handle %zu, request=%s",
                   static_cast<std::size_t>(handle), PrefetchRequestToString(request).c_str());
    callback(UnknownCatalogHandle());
    return;
  }
  // Mutable because the status callback is moved out when it runs, which also means that it can be
  // run usefully only once.
  auto execute = [&catalog, &request, status_callback = std::move(status_callback)](
                     client::CancellationContext request_context, PrefetchCallback completion) mutable {
    // A plain pointer on purpose: a shared one in the callback could become the last reference,
    // and the catalog would then be destroyed inside the answer to its own request.
    UlvoCatalog* const target = catalog.get();
    // The same context goes to the index read and, through the callback, to the tile prefetch, so
    // the caller's one context serves both stages. The request is captured by value because the
    // answer can arrive after the caller's reference has gone.
    catalog->GetIndexes(
        {request.layer_group}, client::OnlineIfNotFound, request_context,
        [target, request, request_context, completion = std::move(completion),
         status_callback = std::move(status_callback)](UlvoCatalog::IndexesResponse indexes) {
          PrefetchBundles(*target, request, indexes, request_context, completion, status_callback);
        });
  };
  pending_contexts_.Add<read::PrefetchTilesResponse>(std::move(context), std::move(execute), std::move(callback),
                                                     client::OnlineIfNotFound);
}

// An empty layer name selects the counted protection across the catalog's layers, which needs a
// matching release for each call. A named layer leaves the counts alone: with force the tiles are
// protected there directly, without it only those already counted are.
void CatalogManager::Protect(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles,
                             bool force) {
  const std::shared_ptr<Catalog> catalog = GetCatalog(handle);
  if (!catalog) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag, "Failed to protect - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return;
  }
  if (layer.empty()) {
    catalog->ProtectTiles(tiles);
  } else {
    catalog->ProtectLayerTiles(layer, tiles, force);
  }
}

// Mirrors Protect. An empty layer name takes one off each tile's count, and the tile is let go
// when the count runs out. A named layer is released with force, so its client is told to release
// at once and the catalog's counts stay as they were.
void CatalogManager::Release(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles) {
  const std::shared_ptr<Catalog> catalog = GetCatalog(handle);
  if (!catalog) {
    TESK_LOG_ERROR(kCatalogManagerOperationsLogTag, "Failed to release - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return;
  }
  if (layer.empty()) {
    catalog->ReleaseTiles(tiles);
  } else {
    catalog->ReleaseLayerTiles(layer, tiles, true);
  }
}

// Takes one off the tiles' counts in each catalog; a catalog that does not count a tile skips it.
// The manager's lock is taken first and the catalog's state_lock_ inside it, an order that other
// code must keep to avoid a deadlock.
void CatalogManager::ReleaseTiles(const std::vector<geo::TileKey>& tiles) {
  std::shared_lock lock(lock_);
  for (const auto& [handle, catalog] : catalogs_) {
    catalog->ReleaseTiles(tiles);
  }
}

// Unlike ReleaseTiles this ignores how often a tile was protected: one call empties the counts of
// each catalog.
void CatalogManager::ReleaseAllTiles() {
  std::shared_lock lock(lock_);
  for (const auto& [handle, catalog] : catalogs_) {
    catalog->ReleaseAllTiles();
  }
}

void CatalogManager::SetOnline(bool online) {
  bool was_online = false;
  {
    std::unique_lock lock(lock_);
    // The exchange returns the former mode, so that the cancellation below happens only on a
    // change from online to offline. A second SetOnline(false) is passed on to the catalogs again
    // but cancels nothing here. The flag flips first, so that a prefetch arriving meanwhile is
    // already refused.
    was_online = online_.exchange(online);
  }
  // Cancelled requests answer on this thread, and their callbacks may come
  // back into the manager: no lock is held while a catalog is told.
  ForEachCatalog([online](UlvoCatalog& catalog) { catalog.SetOnline(online); });
  if (was_online && !online) {
    pending_contexts_.CancelPending();
  }
}

// Returns false both for an unknown handle and for a catalog without authentication settings; only
// the second case is logged. True means that the provider was handed to the catalog, not that a
// token was obtained.
bool CatalogManager::SetTokenProvider(CatalogHandle handle, TokenProviderCallback provider) {
  const std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(handle);
  if (!catalog) {
    return false;
  }
  if (!catalog->GetSettings().authentication_settings) {
    // Its clients were built without authentication and never ask a provider.
    TESK_LOG_WARNING(kCatalogManagerOperationsLogTag,
                     "Failed to set token provider, the catalog has no authentication settings, "
                     "catalog_handle=%zu",
                     static_cast<std::size_t>(handle));
    return false;
  }
  catalog->SetTokenProvider(std::move(provider));
  return true;
}

}  // namespace tesk::quellan::datastore
