#pragma once

#include <memory>
#include <string>

#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "mapsdk/datastore/server/AbstractDataStoreServerAdvanced.h"

namespace tesk::quellan::datastore {

class DataStoreServerImpl;

/// The data-store server: a thin facade that owns its implementation and
/// forwards every operation to it unchanged. Construction opens nothing and
/// adds no catalog; call Initialize once, before sharing the server, to open
/// the caches. Callers share the server through a shared pointer.
///
/// Who holds a server: the caller's own shared pointers to it, and each
/// DataStoreClient built over it (or any other object of the library that a
/// caller is handed and that takes the server), for as long as the caller
/// keeps that object, and what the callbacks a caller gave capture: the
/// library lets go of a call's callbacks (a load's on_layer and on_done
/// together) inside its last answer, on the thread that gives it, as that
/// answer returns. Nothing else counts: the library's tasks, continuations
/// and copies never keep a server once its caller let go of all of these,
/// unless they are counted as part of its shutdown. So a caller whose
/// callbacks capture the server may let go of its own pointers as soon as
/// every answer came, even while the last of those answers still returns
/// on another thread: WaitForHandedOver waits for the answers being given
/// as it is called, and with them for the shutdown they bring about.
///
/// Shutdown: when the last of these holders goes (this facade is destroyed,
/// or the client that held the last reference is), the shutdown (cancel,
/// then wait) is owed from that moment: ShutdownHandOver::WaitForHandedOver
/// waits for it, and so does process exit, until the server's cache folders
/// are free: the shutdown has run and every cache of the server's has been
/// closed and given back its folder's lock, on whatever thread the last
/// holder of that cache lets go (a task still unwinding after it delivered
/// the callback that dropped the server, an offline job's end). With a
/// scheduler of the caller's own (the settings' task_scheduler), the
/// server's work still queued there holds the folders until the scheduler
/// has run it or dropped it: WaitForHandedOver returns only then, so that
/// scheduler must go on running (or drop) its tasks meanwhile, and the wait
/// must not run on the only thread that would run them. A wait that goes on logs a
/// "still waiting" warning every 10 s.
///
/// The shutdown runs on the thread that let go, unless that thread still
/// owes answers (an on_layer, an asset's data, a progress report, or one of
/// several answers that one download gives in turn) or runs any callback of
/// the library: then it runs on the library's shutdown thread and the drop
/// returns at once, needing no memory, so the shutdown never waits for what
/// that thread delivers next, nor closes the caches on a callback's
/// thread. Every call keeps the implementation until it returns; when a
/// call on another thread still runs as the caller lets go, the shutdown
/// runs as that call returns, on its thread (or on the shutdown thread, as
/// above), counted since the caller let go all the same. So a caller that drops its
/// last reference (and its clients) from its own thread, inside any
/// callback, or just before `main` returns, and then calls
/// WaitForHandedOver, may open the same cache folders again at once: that
/// wait is all it needs; a shutdown still running when `main` returns ends
/// before the process's statics go (see ShutdownHandOver for `quick_exit`
/// and signals). `exit` called inside any callback (the server kept,
/// dropped just before, or held in a static) ends the process within
/// seconds with its code: the exit waits for nothing that the exiting
/// thread is answering or holds, and leaves that unclosed, as after a kill.
///
/// The wait counts the locks that this server's own caches took on its
/// folders: a server that was refused its folders (Initialize answered an
/// error while another server or process held them), or never opened them,
/// makes no wait wait for anyone's, also when it is kept while another
/// server opens them.
///
/// A callback of the server may drop the server's last reference, also
/// while the call that started its request still runs on another thread;
/// the shutdown then waits for every other request, but not for the one
/// whose callback is running (nor for the task that runs it); after that
/// the callback must not use the server. A callback must not wait for
/// another thread to drop the server, nor call WaitForHandedOver. The
/// offline-regions manager that the server hands out keeps the
/// implementation per call in the same way, so this holds for its callbacks
/// too.
///
/// Callbacks that throw: the server catches an exception that a callback
/// lets out where it calls it, logs it as an error naming the callback, and
/// goes on as if the callback had returned: its request ends and answers as
/// it would have, and no other caller's answer is lost.
///
/// Threads: any thread may call any operation; the facade holds no lock and
/// no state besides the implementation, the manager's forwarder and the
/// shutdown it owes. Errors
/// are the implementation's.
class DataStoreServer : public AbstractDataStoreServerAdvanced {
 public:
  /// Throws std::system_error when the system refuses a thread that the
  /// server starts for itself (a process at its thread limit): what() is the
  /// system's reason, such as "Resource temporarily unavailable"; also when
  /// the C library refuses to register the wait at exit (ShutdownHandOver),
  /// which the next server's construction tries again. Throws
  /// std::bad_alloc when its parts cannot be made. The threads started
  /// before the failure are joined first, so nothing of the server is left
  /// running; the library's shutdown thread, started with the first server,
  /// stays for the life of the process. The first server of a process builds
  /// protobuf's generated types first (quellan::decoder::BuildGeneratedTypes):
  /// out of memory there ends the process at once, naming it.
  explicit DataStoreServer(DataStoreServerSettings settings);
  ~DataStoreServer() override;
  DataStoreServer(const DataStoreServer&) = delete;
  DataStoreServer& operator=(const DataStoreServer&) = delete;

  /// Opens the caches and starts the offline-regions manager.
  Error Initialize();
  /// Why the last Initialize could not open the caches, in the storage's
  /// words (a file and the system's reason, or "out of memory"); empty when
  /// it could, or when the storage gave no reason.
  std::string InitializeFailureReason() const;

  client::CancellationToken AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                       AddCatalogCallback callback) override;
  client::ApiResponse<CatalogHandle, Error> AddCatalog(const std::string& vkn, AddCatalogSettings settings) override;
  Error ReleaseCatalog(CatalogHandle handle) override;
  std::optional<CatalogHandle> GetCatalogHandle(const std::string& vkn, std::optional<std::int64_t> version,
                                                bool add_reference) override;
  std::vector<CatalogListEntry> GetCatalogs(const std::vector<CatalogHandle>& handles) override;
  client::ApiResponse<std::int64_t, Error> GetAvailableVersion(const std::string& vkn, cache::CacheType kind) override;
  void Load(const ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
            client::CancellationContext context) override;
  StartAnswer Load(CatalogHandle handle, TileRequest request, TileCallback callback) override;
  client::CancellationToken LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                        EncodedCallback callback) override;
  StartAnswer LoadAssets(CatalogHandle handle, AssetsRequest request, AssetDataCallback data_callback,
                         AssetsCallback callback) override;
  StartAnswer Prefetch(std::vector<CatalogHandle> handles, PrefetchRequest request, PrefetchCallback callback,
                       PrefetchStatusCallback status_callback) override;
  StartAnswer PrefetchAssets(CatalogHandle handle, AssetsRequest request, AssetsCallback callback) override;
  StartAnswer GetLatestVersion(CatalogHandle handle, VersionCallback callback) override;
  StartAnswer GetLayerNames(CatalogHandle handle, LayerNamesRequest request, LayerNamesCallback callback) override;
  void GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                  LayerGroupConfigurationCallback callback, client::CancellationContext context,
                                  client::FetchOptions fetch_option) override;
  void GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                               client::CancellationContext context, client::FetchOptions fetch_option) override;
  void GetLayerDescriptors(CatalogHandle handle, LayerDescriptorsCallback callback,
                           client::CancellationContext context, client::FetchOptions fetch_option) override;
  bool IsCached(CatalogHandle handle, const TileCacheRequest& request) override;
  Error SetNetworkMode(bool online) override;
  bool IsOnline() override;

  void Protect(const std::string& vkn, const TileProtectionRequest& request) override;
  void Release() override;
  void Release(const std::string& vkn, const TileProtectionRequest& request) override;
  Error AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group) override;
  Error RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group) override;
  bool AddLinkedCatalogs(const std::vector<CatalogLink>& links) override;
  bool RemoveLinkedCatalogs(const std::vector<CatalogLink>& links) override;
  bool SetTokenProvider(CatalogHandle handle, client::AuthenticationSettings::TokenProviderCallback provider) override;
  bool ClearCache() override;
  AbstractCacheUpdateManager* GetCacheUpdateManager() override;
  ::quellan::decoder::AbstractSchemaDecoder* GetDecoder() override;
  std::uint64_t GetCacheSize(cache::CacheType kind) override;
  std::uint64_t SetCacheSize(std::uint64_t size_in_bytes) override;
  StartAnswer GetEstimatedSize(CatalogHandle handle, EstimatedSizeRequest request,
                               SizeEstimateCallback callback) override;
  TrafficStatistics GetNetworkStatistics() override;
  StartAnswer GetVersionReleaseTimePoint(CatalogHandle handle, ReleaseTimeCallback callback) override;

 private:
  /// The implementation, for the length of the calling expression: a call
  /// holds it until it returns, whoever drops the server meanwhile.
  std::shared_ptr<DataStoreServerImpl> Hold() const;

  struct LetGo;
  /// Shared with the implementation's deleter: where and since when its
  /// shutdown is owed.
  std::shared_ptr<LetGo> let_go_;
  std::shared_ptr<DataStoreServerImpl> impl_;
  /// Forwards to the implementation's manager, holding the implementation
  /// for each call.
  std::unique_ptr<AbstractCacheUpdateManager> cache_update_manager_;
};

}  // namespace tesk::quellan::datastore
