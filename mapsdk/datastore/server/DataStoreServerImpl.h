#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/AssetsCache.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/LayerGroupSize.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/PreparedServerSettings.h"
#include "mapsdk/datastore/server/AbstractDataStoreServerAdvanced.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "platform/core/client/PendingRequests.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/geo/TileKeyOrder.h"
#include "platform/dataservice/read/PrefetchTileResult.h"

namespace tesk::quellan::datastore {

class BundleManager;
class CacheUpdateManager;
class CatalogManager;
class UlvoCatalog;

/// The data-store server behind the DataStoreServer facade: it owns the
/// catalog manager (and with it the caches), the bundle manager, the
/// offline-regions manager, the server's own 2-thread pool, the catalog
/// table of the catalogs added to this server and the prefetch groups.
///
/// Life cycle: construction does no I/O; Initialize opens the caches and
/// starts the offline-regions manager; the destructor cancels every request
/// of the managers and of the server and waits for them, on the thread that
/// drops the server. Most operations refuse until Initialize got past its
/// checks.
///
/// Threads: any thread may call any operation once Initialize has run (it
/// is called once, before the server is shared). The catalog lock guards
/// the catalog table, the prefetch-group lock the prefetch groups; no
/// operation holds both, and no caller's callback runs under either. Load
/// (both forms) and GetLayerNames take neither: they read no catalog table,
/// and the bundle manager, which any thread may call at any time, answers a
/// handle released meanwhile as unknown. So a catalog's release may run
/// beside a load's start (a callback of a start that fails at once may let
/// go of the last client, whose release takes the catalog lock), and such a
/// load is answered, never left waiting on the table.
///
/// Errors are answered as values; log tag "DataStoreServer".
class DataStoreServerImpl {
 public:
  using Base = AbstractDataStoreServerAdvanced;
  using MutableLayerDescriptorsCallback = std::function<void(
      client::ApiResponse<std::shared_ptr<::quellan::decoder::LayerDescriptors>, Error>)>;
  /// The bundle index of each layer group of a size estimate.
  using BundleIndexes = CatalogIndexes::IndexMap;
  using BundleIndexesResponse = client::ApiResponse<BundleIndexes, Error>;
  using CatalogConfigurationResponse =
      client::ApiResponse<std::shared_ptr<::quellan::decoder::CatalogConfiguration>, client::ApiError>;

  /// What may stand in place of the server's own parts (tests script the
  /// bundle manager and drive the server's tasks by hand). Empty members
  /// keep the server's own.
  struct Parts {
    /// Replaces the server's 2-thread pool.
    std::shared_ptr<thread::TaskScheduler> server_task_scheduler;
    /// Makes the catalog manager from the prepared settings.
    std::function<std::shared_ptr<CatalogManager>(const DataStoreServerSettings&)> make_catalog_manager;
    /// Makes the bundle manager from the server's catalog manager (not
    /// owned), decoder and political view.
    std::function<std::shared_ptr<BundleManager>(CatalogManager*,
                                                 std::shared_ptr<::quellan::decoder::AbstractSchemaDecoder>,
                                                 std::optional<std::string>)>
        make_bundle_manager;
  };

  explicit DataStoreServerImpl(DataStoreServerSettings settings);
  DataStoreServerImpl(DataStoreServerSettings settings, Parts parts);
  virtual ~DataStoreServerImpl();
  DataStoreServerImpl(const DataStoreServerImpl&) = delete;
  DataStoreServerImpl& operator=(const DataStoreServerImpl&) = delete;

  /// Starts the downloads of the linked layer groups of a loaded tile.
  virtual void TriggerLinkedLayerGroups(CatalogHandle handle, const std::string& master_layer_group,
                                        const geo::TileKey& tile, client::CancellationContext context);
  /// For each requested layer group, in request order, the summed sizes of
  /// the bundles that cover the request.
  virtual std::vector<LayerGroupSizeEstimate> EstimateLayerGroupSizes(
      const EstimatedSizeRequest& request, const BundleIndexes& indexes,
      const CatalogConfigurationResponse& configuration);

  /// kNone also for a second call; kPreconditionFailed without a scheduler
  /// or a network; kCacheIO, or kUnknown when the caches ran out of memory
  /// as they opened (either way the server stays uninitialized, a later
  /// call tries again, and InitializeFailureReason says why);
  /// kProtectedCacheCorrupted or kPendingUpdate on an initialized server.
  Error Initialize();
  /// Why the last Initialize could not open the caches, in the storage's
  /// words ("IO error: Open threw: out of memory (std::bad_alloc)"); empty
  /// when it could, or when it gave no reason.
  std::string InitializeFailureReason() const;
  bool IsInitialized() const;
  bool IsOnline() const;

  /// Before Initialize both refuse with kPreconditionFailed, or with
  /// kCacheIO when Initialize could not open the caches, so that a caller
  /// learns the cause.
  client::CancellationToken AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                       Base::AddCatalogCallback callback);
  client::ApiResponse<CatalogHandle, Error> AddCatalog(const std::string& vkn, AddCatalogSettings settings);
  /// Drops one reference; the last removes the catalog from the server
  /// and waits for its requests on the server's pool. Its linked tiles in
  /// flight are forgotten either way; its prefetch groups stay.
  Error ReleaseCatalog(CatalogHandle handle);
  /// Without a version the open catalog of `vkn` with the greatest one;
  /// `add_reference` takes one more reference on it. None before Initialize.
  std::optional<CatalogHandle> GetCatalogHandle(const std::string& vkn, std::optional<std::int64_t> version,
                                                bool add_reference);
  /// The table's catalogs (by VKN, then version) whose handle is listed,
  /// each once; all of them for an empty list. Needs no Initialize.
  std::vector<CatalogListEntry> GetCatalogs(const std::vector<CatalogHandle>& handles);
  /// Blocking, never on the network: kProtected asks the offline-regions
  /// manager for the installed version, any other kind reads the latest
  /// version that the mutable cache records (kNotFound when none).
  client::ApiResponse<std::int64_t, Error> GetAvailableVersion(const std::string& vkn, cache::CacheType kind);
  /// One task per catalog of the request; `on_layer` once per requested
  /// layer (from any thread, concurrently for different catalogs), then
  /// `on_done` once, successful once the request passed its checks: a
  /// failed catalog answers its layers with the error. Both must be set.
  void Load(const ServerLoadRequest& request, Base::LayerCallback on_layer, Base::DoneCallback on_done,
            client::CancellationContext context);
  /// The older form: the decoded tile of one layer group, and unless
  /// CacheOnly the fetch of its linked groups, at a lower priority.
  Base::StartAnswer Load(CatalogHandle handle, TileRequest request, Base::TileCallback callback);
  /// The encoded layers of each listed catalog, answered once, after the
  /// last catalog: one failure fails the whole answer (the last failure to
  /// arrive names the error). Cached bundles are read on the calling
  /// thread, which may then answer before the call returns. The callback
  /// runs under the load's own lock: it must not call back into the server
  /// on that thread. An empty list answers an empty map at once.
  client::CancellationToken LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                        Base::EncodedCallback callback);
  /// Asset requests: refused at once (callback dropped) before Initialize,
  /// for an empty resource list or an unknown catalog; otherwise the
  /// catalog configuration is read and the assets loader answers once. A
  /// configuration that cannot be read answers its mapped error.
  Base::StartAnswer LoadAssets(CatalogHandle handle, AssetsRequest request, Base::AssetDataCallback data_callback,
                               Base::AssetsCallback callback);
  /// Refused at once (callback dropped) before Initialize, without handles,
  /// for a request without group or tiles, offline, or for one unknown
  /// handle. Otherwise one answer: a single catalog passes its error on;
  /// several answer the map of those that succeeded, or the first failure
  /// when none did. Fetched tiles are protected where a caller's counted
  /// protection asks for them.
  Base::StartAnswer Prefetch(std::vector<CatalogHandle> handles, PrefetchRequest request,
                             Base::PrefetchCallback callback, Base::PrefetchStatusCallback status_callback);
  Base::StartAnswer PrefetchAssets(CatalogHandle handle, AssetsRequest request, Base::AssetsCallback callback);
  /// The asynchronous queries refuse through their answer (callback
  /// dropped); the configuration queries below answer every outcome,
  /// refusals included, through the callback, once.
  Base::StartAnswer GetLatestVersion(CatalogHandle handle, Base::VersionCallback callback);
  Base::StartAnswer GetLayerNames(CatalogHandle handle, LayerNamesRequest request,
                                  Base::LayerNamesCallback callback);
  void GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                  Base::LayerGroupConfigurationCallback callback, client::CancellationContext context,
                                  client::FetchOptions fetch_option);
  void GetCatalogConfiguration(CatalogHandle handle, Base::CatalogConfigurationCallback callback,
                               client::CancellationContext context, client::FetchOptions fetch_option);
  void GetLayerDescriptors(CatalogHandle handle, MutableLayerDescriptorsCallback callback,
                           client::CancellationContext context, client::FetchOptions fetch_option);
  /// Cache only: the tile's bundle (by the layer group's cached index) or
  /// the tile's own data is cached.
  bool IsCached(CatalogHandle handle, const TileCacheRequest& request);
  /// Both managers follow the mode; going offline cancels the requests that
  /// may use the network.
  Error SetNetworkMode(bool online);

  /// Tile protection in one catalog version (forced); Release without a
  /// version acts on every version of `vkn`, with an empty `vkn` on every
  /// catalog. An area is tiled down to max_level: above level 31, or past
  /// a few million tiles, the request is refused as not valid.
  void Protect(const std::string& vkn, const TileProtectionRequest& request);
  /// Clears every tile protection of every catalog.
  void Release();
  void Release(const std::string& vkn, const TileProtectionRequest& request);
  /// Replaces the master layer group's linked list; no check of the handle.
  Error AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group);
  Error RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group);
  bool AddLinkedCatalogs(const std::vector<CatalogLink>& links);
  bool RemoveLinkedCatalogs(const std::vector<CatalogLink>& links);
  bool SetTokenProvider(CatalogHandle handle, client::AuthenticationSettings::TokenProviderCallback provider);
  bool ClearCache();
  /// Logs a request for the offline-regions manager made before the server
  /// was initialized; the manager itself is had through
  /// ShareCacheUpdateManager.
  void NoteCacheUpdateManagerRequest() const;
  /// The offline-regions manager of `impl`, sharing the ownership of `impl`:
  /// whoever holds it keeps the whole implementation.
  static std::shared_ptr<AbstractCacheUpdateManager> ShareCacheUpdateManager(
      const std::shared_ptr<DataStoreServerImpl>& impl);
  ::quellan::decoder::AbstractSchemaDecoder* GetDecoder();
  std::uint64_t GetCacheSize(cache::CacheType kind);
  /// The bytes that the resize evicted; 0 on every failure.
  std::uint64_t SetCacheSize(std::uint64_t size_in_bytes);
  /// Reads the catalog configuration and the groups' bundle indexes in
  /// parallel and answers the sizes once, on the server's pool;
  /// cancelling the token answers kRequestCancelled.
  Base::StartAnswer GetEstimatedSize(CatalogHandle handle, EstimatedSizeRequest request,
                                     Base::SizeEstimateCallback callback);
  Base::StartAnswer GetVersionReleaseTimePoint(CatalogHandle handle, Base::ReleaseTimeCallback callback);

  /// A copy of the prefetch groups of `handle`, for the load path.
  std::map<std::string, std::vector<LinkedLayerGroup>> GetPrefetchGroups(CatalogHandle handle) const;

  /// Downloads the tiles of a linked layer group (`request.layer_group`)
  /// through the catalog manager's prefetch, registered in the server's
  /// pending contexts. The outcome is logged only; when it ends (answered,
  /// failed or cancelled) its tiles leave the record of linked tiles in
  /// flight. Call it without holding that record's mutex: a closed registry
  /// completes the download on the calling thread.
  virtual void DownloadLinkedTiles(CatalogHandle handle, PrefetchRequest request,
                                   client::CancellationContext context);

  /// The last step of a size estimate, once both reads have answered: a
  /// failed index read answers its error, else a failed configuration read
  /// its mapped error, else EstimateLayerGroupSizes with success. Calls
  /// `callback` once, on the calling thread.
  void CompleteSizeEstimate(const BundleIndexesResponse& indexes, const CatalogConfigurationResponse& configuration,
                            const EstimatedSizeRequest& request, const Base::SizeEstimateCallback& callback);

 private:
  using CatalogKey = std::pair<std::string, std::int64_t>;
  using PrefetchGroups = std::map<CatalogHandle, std::map<std::string, std::vector<LinkedLayerGroup>>>;

  using TileSet = std::set<geo::TileKey, geo::TileKeyOrder>;

  /// Linked-layer-group tiles whose download is under way, per catalog and
  /// linked layer group. Entries stay once made; only their sets empty.
  struct PendingLinkedTiles {
    std::mutex mutex;
    std::map<CatalogHandle, std::map<std::string, TileSet>> tiles;
  };

  /// Under the record's mutex: the tiles of `tiles` not in flight yet, in
  /// tile order, now entered as in flight.
  static std::vector<geo::TileKey> RegisterPendingLinkedTiles(PendingLinkedTiles& pending,
                                                              std::vector<geo::TileKey> tiles, CatalogHandle handle,
                                                              const std::string& layer_group);
  /// Under the record's mutex: forgets `tiles` as in flight.
  static void RemovePendingLinkedTiles(PendingLinkedTiles& pending, CatalogHandle handle,
                                       const std::string& layer_group, const std::vector<geo::TileKey>& tiles);

  /// The asset load ("load", with a data callback) or prefetch
  /// ("prefetch", without): checks, then the catalog configuration, then the
  /// assets loader over the bundle manager's encoded tiles.
  Base::StartAnswer StartAssets(CatalogHandle handle, AssetsRequest request, const char* operation,
                                Base::AssetDataCallback data_callback, Base::AssetsCallback callback);
  /// One catalog's share of a tile prefetch: the layer group's
  /// configuration, the request widened by the group's virtual tiling, the
  /// catalog manager's prefetch, and the protection of what it fetched.
  /// `callback` is answered once.
  void PrefetchCatalog(CatalogHandle handle, const std::shared_ptr<UlvoCatalog>& catalog,
                       const PrefetchRequest& request, client::CancellationContext context,
                       Base::PrefetchCallback callback, Base::PrefetchStatusCallback status_callback);

  /// Enters a catalog that the manager answered into the table, under the
  /// exclusive catalog lock: the existing handle when (vkn, version) is
  /// there already (the reference just taken on `handle` is given back when
  /// it differs), else `handle`, prewarmed when asked.
  client::ApiResponse<CatalogHandle, Error> RecordCatalog(const std::string& vkn, std::int64_t version,
                                                          CatalogHandle handle, const AddCatalogSettings& settings);
  /// Starts fetching the catalog's configuration into the cache; its
  /// completion protects it.
  void Prewarm(CatalogHandle handle);

  mutable std::shared_mutex catalog_lock_;
  PreparedServerSettings settings_;
  std::shared_ptr<thread::TaskScheduler> scheduler_;
  std::map<CatalogKey, CatalogHandle> catalogs_;
  std::shared_ptr<::quellan::decoder::AbstractSchemaDecoder> decoder_;
  std::shared_ptr<CatalogManager> catalog_manager_;
  std::shared_ptr<BundleManager> bundle_manager_;
  mutable std::shared_mutex prefetch_group_lock_;
  PrefetchGroups prefetch_groups_;
  std::shared_ptr<client::PendingRequests> pending_requests_;
  std::shared_ptr<CacheUpdateManager> cache_update_manager_;
  PendingContexts pending_contexts_;
  std::atomic<bool> online_{true};
  std::atomic<bool> initialized_{false};
  /// Set when Initialize failed because the caches could not be opened.
  std::atomic<bool> caches_unopened_{false};
  /// What a request of a server that is not initialized answers: the code
  /// Initialize answered (kCacheIO, or kUnknown when the open ran out of
  /// memory) with the reason the caches could not be opened, or
  /// kPreconditionFailed.
  client::ApiResponse<CatalogHandle, Error> NotInitializedAnswer() const;
  void SetCachesUnopened(Error error, std::string reason);
  /// Why the caches could not be opened, for the answers above; written by
  /// Initialize before it sets caches_unopened_.
  mutable std::mutex caches_unopened_mutex_;
  Error caches_unopened_error_ = Error::kCacheIO;
  std::string caches_unopened_reason_;
  /// Held over the swap of the online flag and the managers' switch, so
  /// that concurrent switches leave flag and managers in one mode.
  /// Recursive: requests cancelled by the switch answer on the switching
  /// thread, and their callbacks may switch again.
  std::recursive_mutex network_mode_mutex_;
  std::shared_ptr<PendingLinkedTiles> pending_linked_tiles_;
  AssetsCache assets_cache_;
};

}  // namespace tesk::quellan::datastore
