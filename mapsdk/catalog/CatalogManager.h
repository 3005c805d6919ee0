#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManagerRecords.h"
#include "mapsdk/catalog/LinkedCatalogsStorage.h"
#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/AggregatedDataResult.h"
#include "platform/dataservice/read/CatalogClient.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"

namespace tesk::quellan::datastore {

class CacheHelper;
class GeneralizedCache;
class NonBlockableCache;
class UlvoCatalog;

/// The opened catalogs of one data-store server, behind catalog handles.
/// The manager creates a map catalog for a resource name and version (or
/// finds the one already open and takes a reference on it), counts the
/// references, and removes a catalog with its cache protections when the
/// last one goes. It owns the caches that its catalogs share (created once
/// by CreateCaches), the previous-version record of each catalog in the
/// cache, the online flag and the linked-catalogs storage, and runs the data
/// operations on a catalog named by its handle.
///
/// Handles come from one process-wide counter shared by every manager and
/// are never reused. Adding needs the caches: before CreateCaches, and after
/// a CreateCaches that failed with kCacheIO (or kUnknown, out of memory as
/// the caches opened), every add is refused with
/// kPreconditionFailed. A corrupted protected cache still gives working
/// caches and sets IsProtectedCacheCorrupted().
///
/// Ownership: catalogs are shared; a removed catalog is handed to the caller
/// of the removal. The caches stay alive as long as a catalog that reads
/// them, also past the manager.
///
/// Threads: any. One reader/writer lock (not re-entrant) guards the catalog
/// table, the client table, the caches and the shutting-down flag: exclusive
/// for adds, reference changes, cache creation and the online switch (the
/// whole of an add, including the catalog's construction, a cache-only
/// version query and the previous-version write, runs under it); shared for
/// lookups and the blocking reads, which wait for their answer under it.
/// No catalog operation that may answer on the calling thread, and no
/// caller's callback, runs under the lock: a callback may call back into the
/// manager. Asynchronous operations register in the manager's own
/// PendingContexts and answer exactly once, also when cancelled; Shutdown
/// cancels them all, going offline those that may use the network.
///
/// Errors are answered as values; log tag "CatalogManager".
class CatalogManager {
 public:
  using AddCatalogResponse = client::ApiResponse<CatalogHandle, Error>;
  using AddCatalogAsyncResponse = client::ApiResponse<std::pair<CatalogHandle, std::int64_t>, Error>;
  using AddCatalogCallback = std::function<void(AddCatalogAsyncResponse)>;
  using ReferenceCountResponse = client::ApiResponse<std::int64_t, Error>;
  using RemoveReferenceResponse = client::ApiResponse<RemoveReferenceResult, Error>;
  using VersionResponse = client::ApiResponse<std::int64_t, Error>;
  using PartitionResponse = client::ApiResponse<dataservice::read::model::Data, Error>;
  using AggregatedDataCallback = std::function<void(dataservice::read::AggregatedDataResponse)>;
  using PrefetchCallback = std::function<void(dataservice::read::PrefetchTilesResponse)>;
  using PrefetchStatusCallback = std::function<void(dataservice::read::PrefetchStatus)>;
  using TokenProviderCallback = Catalog::TokenProviderCallback;

  /// Keeps the server's settings; the caches come later from CreateCaches.
  /// No input or output.
  explicit CatalogManager(DataStoreServerSettings settings);
  /// Shuts down, then drops the catalogs and the caches.
  virtual ~CatalogManager();

  CatalogManager(const CatalogManager&) = delete;
  CatalogManager& operator=(const CatalogManager&) = delete;

  /// Refuses new catalogs from now on (an open one can still be added and
  /// referenced), cancels every catalog's requests and the manager's own,
  /// and waits for their answers. The catalogs stay until destruction.
  /// Each catalog is reached under the lock for its own visit only (no list
  /// is copied, so a shutdown with no memory left still reaches all): one
  /// removed meanwhile is not waited for here, its own destruction waits
  /// for its requests.
  void Shutdown();

  // Caches.
  /// Opens the generalized cache and makes the helper and the non-blockable
  /// cache over it: the open's answer. kCacheIO keeps nothing (a later call
  /// may try again); kProtectedCacheCorrupted keeps the caches and sets the
  /// flag. Once caches are kept, later calls answer kNone and change nothing.
  virtual Error CreateCaches();
  /// Why the last CreateCaches could not open the caches
  /// (GeneralizedCache::OpenFailureReason); empty when it could, or when
  /// the storage gave no reason.
  std::string CacheOpenFailureReason() const;
  virtual std::shared_ptr<CacheHelper> CreateCacheHelper(std::shared_ptr<GeneralizedCache> cache,
                                                         const DataStoreServerSettings& settings);
  /// GeneralizedCache::Clear; false without a cache.
  virtual bool ClearCache();
  virtual std::shared_ptr<GeneralizedCache> GetGeneralizedCache();
  virtual std::shared_ptr<CacheHelper> GetCacheHelper();
  virtual void SetProtectedCacheCorrupted(bool corrupted);
  virtual bool IsProtectedCacheCorrupted();

  // Adding catalogs. Version -1 is refused; any other value is taken.
  /// On the caller's thread; an open (vkn, version) answers its handle and
  /// takes a reference. With `update_previous_version` the catalog's
  /// previous-version record is kept up to date, and patching starts from it
  /// when the settings name a patch catalog.
  virtual AddCatalogResponse AddCatalog(const std::string& vkn, const AddCatalogSettings& settings,
                                        std::int64_t version, bool update_previous_version);
  virtual AddCatalogResponse AddCatalogAndUpdatePreviousVersion(const std::string& vkn,
                                                                const AddCatalogSettings& settings,
                                                                std::int64_t version);
  virtual AddCatalogResponse AddCatalogOnly(const std::string& vkn, const AddCatalogSettings& settings,
                                            std::int64_t version);
  /// Adds at `settings.version`, or else at the latest version (from the
  /// cache only while offline). Refusals answer on the caller's thread;
  /// otherwise the callback runs on the thread that completes the version
  /// request, once, outside the manager's lock.
  virtual void AddCatalogAsync(const std::string& vkn, const AddCatalogSettings& settings,
                               client::CancellationContext context, AddCatalogCallback callback);

  // Finding catalogs and references.
  /// The first open catalog of `vkn` at `version`, or without a version the
  /// one with the greatest version (the lowest handle of equals).
  virtual std::optional<CatalogHandle> FindCatalog(const std::string& vkn, std::optional<std::int64_t> version,
                                                   bool add_reference);
  /// The handles of every identity, in order; none (with a warning) at the
  /// first identity that is not open.
  std::optional<std::vector<CatalogHandleEntry>> FindCatalogHandles(const std::vector<CatalogIdentity>& identities);
  void LogCatalogHandleNotFound(const CatalogIdentity& identity);
  virtual bool HasCatalog(CatalogHandle handle);
  /// Null, with a warning, for an unknown handle.
  virtual std::shared_ptr<Catalog> GetCatalogByHandle(CatalogHandle handle);
  std::shared_ptr<Catalog> GetCatalog(CatalogHandle handle);
  virtual ReferenceCountResponse AddReference(CatalogHandle handle);
  /// The last reference removes the catalog and releases its protections;
  /// its requests are then cancelled, without waiting.
  virtual RemoveReferenceResponse RemoveReference(CatalogHandle handle);
  /// As RemoveReference, but waits for the removed catalog's requests.
  virtual RemoveReferenceResponse RemoveReferenceAndWait(CatalogHandle handle);
  /// All or nothing: a failure gives back the references already taken and
  /// answers the first failure's error.
  Error AddReferences(const std::vector<CatalogHandle>& handles);
  virtual LinkedCatalogsStorage* GetLinkedCatalogsStorage();

  // Data operations by handle.
  /// Blocking: the catalog's latest version (through its patch catalog when
  /// it has one); waits for the network under the shared lock.
  virtual VersionResponse GetLatestVersion(CatalogHandle handle);
  /// Only a newer version is taken; kInvalidArgument otherwise.
  virtual Error SetVersion(CatalogHandle handle, std::int64_t version);
  /// Blocking, cache only: the partition's data.
  virtual PartitionResponse GetPartition(CatalogHandle handle, const std::string& layer,
                                         const std::string& partition);
  /// The tile's data or its nearest ancestor's; on success the answered tile
  /// is protected where a counted protection asks for it. An unknown handle
  /// is answered on the caller's thread (code 8, "Unknown catalog handle").
  virtual void GetAggregatedTileData(CatalogHandle handle, const std::string& layer, const geo::TileKey& tile,
                                     client::FetchOptions fetch_option, client::CancellationContext context,
                                     AggregatedDataCallback callback);
  /// Prefetches the bundles that hold the request's tiles (or, when it has
  /// any, the bundles that touch its area) through the map catalog. Refused
  /// offline ("Offline") and for an unknown handle on the caller's thread.
  virtual void Prefetch(CatalogHandle handle, const PrefetchRequest& request, client::CancellationContext context,
                        PrefetchCallback callback, PrefetchStatusCallback status_callback);
  /// With a layer: that layer's tiles (with `force` all of them, else the
  /// counted ones); without: counted in every layer.
  virtual void Protect(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles,
                       bool force);
  virtual void Release(CatalogHandle handle, const std::string& layer, const std::vector<geo::TileKey>& tiles);
  virtual void ReleaseTiles(const std::vector<geo::TileKey>& tiles);
  virtual void ReleaseAllTiles();
  /// Switches every catalog; going offline cancels the manager's requests
  /// that may use the network. New catalogs take the flag. The flag changes
  /// first, then each catalog present when the walk reaches it is told,
  /// with no lock held while it is: one added after the change is told
  /// again (it took the flag already), one removed meanwhile is not.
  virtual void SetOnline(bool online);
  bool IsOnline() const { return online_.load(); }
  /// Replaces the token provider of a catalog that authenticates; false for
  /// an unknown handle and, with a warning, for a catalog without
  /// authentication settings, which would never ask it.
  virtual bool SetTokenProvider(CatalogHandle handle, TokenProviderCallback provider);

 protected:
  /// Keeps "<vkn>::previousVersion" up to date for a catalog just added
  /// with `added_version`, `latest_version` being its latest known version;
  /// answers the version to patch from, if any. Runs under the exclusive lock.
  std::optional<std::int64_t> UpdatePreviousCatalogVersion(const std::string& vkn, std::int64_t latest_version,
                                                          std::int64_t added_version);
  /// The client settings of a catalog (or catalog client) added with
  /// `settings`, reading through `cache`.
  client::TeskClientSettings MakeClientSettings(const AddCatalogSettings& settings,
                                                std::shared_ptr<cache::KeyValueCache> cache) const;

 private:
  using Catalogs = std::map<CatalogHandle, std::shared_ptr<UlvoCatalog>>;
  using CatalogClients = std::map<std::string, std::shared_ptr<dataservice::read::CatalogClient>>;

  std::shared_ptr<UlvoCatalog> FindUlvoCatalog(CatalogHandle handle);
  /// Calls `visit` with each catalog in handle order, one at a time, with
  /// no lock held, copying nothing but the one it visits: a shutdown that
  /// runs out of memory still reaches every catalog.
  template <typename Visit>
  void ForEachCatalog(Visit&& visit) {
    std::optional<CatalogHandle> last;
    for (;;) {
      std::shared_ptr<UlvoCatalog> next;
      {
        std::shared_lock lock(lock_);
        const auto found = last ? catalogs_.upper_bound(*last) : catalogs_.begin();
        if (found == catalogs_.end()) {
          return;
        }
        last = found->first;
        next = found->second;
      }
      visit(*next);
    }
  }
  /// A client for the latest-version query of an add, with the add's own
  /// credentials: the platform refuses the query without them.
  std::shared_ptr<dataservice::read::CatalogClient> CreateCatalogClient(const std::string& vkn,
                                                                        const AddCatalogSettings& settings);
  void OnLatestVersion(const dataservice::read::CatalogVersionResponse& response, const std::string& vkn,
                       const AddCatalogSettings& settings, const AddCatalogCallback& callback);
  /// The removal step of both RemoveReference forms, under the lock.
  RemoveReferenceResponse RemoveReferenceLocked(CatalogHandle handle);
  /// Greatest version of the open catalogs equal to `vkn` that is below
  /// `below` (any, without a bound); the caller holds the lock.
  std::optional<std::int64_t> NewestOpenVersion(const client::VKN& vkn,
                                                std::optional<std::int64_t> below) const;

  mutable std::shared_mutex lock_;
  DataStoreServerSettings settings_;
  std::shared_ptr<GeneralizedCache> cache_;
  std::shared_ptr<CacheHelper> cache_helper_;
  std::shared_ptr<NonBlockableCache> non_blockable_cache_;
  std::string cache_open_failure_reason_;
  Catalogs catalogs_;
  CatalogClients catalog_clients_;
  PendingContexts pending_contexts_;
  std::atomic<bool> online_{true};
  std::atomic<bool> protected_cache_corrupted_{false};
  LinkedCatalogsStorage linked_catalogs_storage_;
  bool shutting_down_ = false;
};

}  // namespace tesk::quellan::datastore
