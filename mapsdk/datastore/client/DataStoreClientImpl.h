#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mapsdk/datastore/client/AsyncResult.h"
#include "mapsdk/datastore/client/AsyncLoadStart.h"
#include "mapsdk/datastore/client/CatalogsConfigurationRequest.h"
#include "mapsdk/datastore/client/CompletionLeases.h"
#include "mapsdk/datastore/client/ConfigurationAsyncResult.h"
#include "mapsdk/datastore/client/LayerPresence.h"
#include "mapsdk/datastore/client/ClientCatalogSettings.h"
#include "mapsdk/datastore/client/ClientLayerCaches.h"
#include "mapsdk/datastore/client/DataStoreClientSettings.h"
#include "mapsdk/datastore/client/DecodedTileLru.h"
#include "mapsdk/datastore/client/LayerNamesByLevel.h"
#include "mapsdk/datastore/client/PendingTryLoadDownloads.h"
#include "mapsdk/datastore/client/PendingTryLoadRequests.h"
#include "mapsdk/datastore/client/TileLoadRequest.h"
#include "mapsdk/datastore/client/TileLoadResult.h"
#include "mapsdk/datastore/client/TryLoadStatuses.h"
#include "mapsdk/datastore/common/CatalogListEntry.h"
#include "mapsdk/datastore/common/LayerNamesRequest.h"
#include "mapsdk/datastore/common/LayerPayloadData.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/PrefetchResult.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/thread/Atomic.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

/// The work of DataStoreClient: its catalog tables, its three LRUs, the
/// TryLoad bookkeeping and its request registry. Owned by the facade
/// through a shared pointer; completions never reach it, only the shared
/// pieces (LRUs, TryLoad statuses, per-load collectors) they were given, so
/// a server answer that arrives after the client is gone touches nothing
/// freed.
///
/// Own it through a shared pointer (the facade does): the whole-tile
/// loads' continuations reach it through a weak reference taken as a
/// completion lease, and answer kRequestCancelled (or "not valid") once it is
/// gone. Its owner calls CloseCompletionLeases before it lets go, so that
/// the destructor runs on the owner's thread, never on a server thread
/// after the owner returned. It holds the server in `server_` alone, for its
/// whole life: its operations and continuations use the server through it,
/// so none of them keeps the server once the implementation is gone.
///
/// Threads: public operations on any thread; completions on the server's
/// threads or the thread that shuts the client down; the answer of a load
/// that came inside its start on a thread of the AnswerCourier. Each table has its own
/// lock and no operation holds two of them at once, except a completion
/// that takes an LRU or status lock inside its load's collector mutex.
class DataStoreClientImpl : public std::enable_shared_from_this<DataStoreClientImpl> {
 public:
  using LoadResponse = client::ApiResponse<TileLoadResult, Error>;
  using QuellanTile = ::quellan::decoder::QuellanTile;
  using Tiles = std::vector<QuellanTile>;
  using TileResponse = client::ApiResponse<QuellanTile, Error>;
  using TilesResponse = client::ApiResponse<Tiles, Error>;
  using NamesResponse = client::ApiResponse<std::vector<std::string>, Error>;
  using NamesCallback = std::function<void(NamesResponse)>;
  using TileCallback = std::function<void(const QuellanTile&)>;
  using TilesCallback = std::function<void(const Tiles&)>;
  using AsyncTileCallback = std::function<void(TileResponse)>;
  using AsyncTilesCallback = std::function<void(TilesResponse)>;
  using Payloads = std::vector<LayerPayloadData>;
  using EncodedCallback = std::function<void(const Payloads&)>;
  using EncodedAllCallback = std::function<void(const std::vector<Payloads>&)>;
  using PrefetchCallback = std::function<void(client::ApiResponse<PrefetchResult, Error>)>;
  using PrefetchStatusCallback = std::function<void(const dataservice::read::PrefetchStatus&)>;
  using PrefetchAllCallback = std::function<void(client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>)>;
  using PrefetchAllStatusCallback = std::function<void(std::size_t, const dataservice::read::PrefetchStatus&)>;
  using StartAnswer = client::ApiResponse<client::CancellationToken, Error>;
  /// What a layer-names lookup is for; it picks the warning texts.
  enum class NamesPurpose { kNewLayers, kValidity };

  /// One load's answers as they arrive, and whether the load completed.
  struct AggregatedLoadResult {
    TileLoadResult results;
    bool finished = false;
    // A layer's answer that could not be kept (out of memory): the load
    // fails whole rather than answer as if that layer had none.
    bool answer_lost = false;
  };
  using Collector = thread::Atomic<AggregatedLoadResult>;

  /// The client handles of a request, sorted.
  struct CategorizedHandles {
    std::vector<std::size_t> allowed;
    std::vector<std::size_t> not_allowed;
    std::vector<std::size_t> unknown;
  };

  DataStoreClientImpl(std::shared_ptr<AbstractDataStoreServer> server, DataStoreClientSettings settings);
  ~DataStoreClientImpl();

  DataStoreClientImpl(const DataStoreClientImpl&) = delete;
  DataStoreClientImpl& operator=(const DataStoreClientImpl&) = delete;

  client::ApiResponse<std::size_t, Error> AddCatalog(const std::string& vkn, ClientCatalogSettings settings);
  std::optional<std::size_t> GetCatalogHandle(const std::string& vkn);
  std::vector<CatalogListEntry> GetCatalogs();
  client::ApiResponse<std::int64_t, Error> GetLatestVersion(std::size_t client_handle);
  AsyncResult Load(TileLoadRequest request);
  Error Load(std::size_t client_handle, const TileRequest& request, const TileCallback& callback);
  Error Load(const TileRequest& request, const TilesCallback& callback);
  AsyncLoadStart LoadAsync(std::size_t client_handle, const TileRequest& request, AsyncTileCallback callback);
  StartAnswer LoadAsync(const TileRequest& request, AsyncTilesCallback callback);
  LoadResponse TryLoad(TileLoadRequest request);
  Error TryLoad(const TileRequest& request, const TilesCallback& callback);
  Error LoadEncoded(std::size_t client_handle, const TileRequest& request, const EncodedCallback& callback);
  Error LoadEncoded(const TileRequest& request, const EncodedAllCallback& callback);
  StartAnswer Prefetch(const PrefetchRequest& request, PrefetchAllCallback callback,
                       PrefetchAllStatusCallback status_callback);
  StartAnswer Prefetch(std::size_t client_handle, const PrefetchRequest& request, PrefetchCallback callback,
                       PrefetchStatusCallback status_callback);
  StartAnswer PrefetchAssets(std::size_t client_handle, const AssetsRequest& request,
                             AbstractDataStoreServer::AssetsCallback callback);
  StartAnswer LoadAssets(std::size_t client_handle, const AssetsRequest& request,
                         AbstractDataStoreServer::AssetDataCallback data_callback,
                         AbstractDataStoreServer::AssetsCallback callback);
  ConfigurationAsyncResult GetCatalogsConfiguration(const CatalogsConfigurationRequest& request);
  bool IsCached(std::size_t client_handle, const TileRequest& request);
  void ClearCachedResults();
  bool CancelPendingRequests();
  void Shutdown();
  bool IsOnline();

  /// For the owner, before it lets go: continuations that arrive later find
  /// the client gone, and those still running on other threads end first.
  /// From within a continuation, that continuation ends the client on the
  /// calling thread.
  void CloseCompletionLeases();

  /// The server handle of a client handle; nothing (with a warning) for a
  /// handle the client never gave.
  std::optional<CatalogHandle> GetServerCatalogHandle(std::size_t client_handle) const;
  /// Whether the catalog's load filter allows the tile; a handle beyond the
  /// table or without a filter allows every tile.
  bool IsLoadAllowed(std::size_t client_handle, const geo::TileKey& tile_key) const;
  /// Sorts the handles into allowed, not allowed (by the load filter, when a
  /// tile is given) and unknown; an empty list means every catalog.
  CategorizedHandles CategorizeCatalogHandles(const std::vector<std::size_t>& handles,
                                              std::optional<geo::TileKey> tile_key) const;

  /// The end of one catalog's whole-tile TryLoad download: a success goes
  /// into the decoded tiles; a failure that is not retryable leaves an empty
  /// tile for the catalog there; every failure is recorded once in the
  /// statuses; the pending entry goes last.
  void OnTryLoadTileDownloaded(std::size_t client_handle, const TileRequest& request,
                               client::ApiResponse<::quellan::decoder::QuellanTile, Error> answer);

  // Layer checks of the whole-tile loads. The server handle is resolved by
  // the caller (nothing for an unknown client handle), so that a caller that
  // holds the server-handle lock never takes it again.

  /// The cached layer names of a group at a level, or the lookup's error.
  NamesResponse FindLayerNames(std::size_t client_handle, const std::string& layer_group, std::uint32_t level) const;
  void RequestLayerNames(std::optional<CatalogHandle> server_handle, LayerNamesRequest request,
                         client::CancellationContext context, NamesCallback callback);
  /// The wanted layers the tile lacks (none for an invalid tile key).
  void FindNewLayersAsync(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                          const TileRequest& request, const QuellanTile& tile, client::CancellationContext context,
                          NamesCallback callback);
  /// Whether the tile holds every wanted layer (true when the catalog may not
  /// serve the tile at all).
  void IsCachedTileValidAsync(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                              const TileRequest& request, const QuellanTile& tile,
                              client::CancellationContext context, std::function<void(bool)> callback);
  NamesResponse FindNewLayers(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                              const TileRequest& request, const QuellanTile& tile);
  bool IsCachedTileValid(std::size_t client_handle, std::optional<CatalogHandle> server_handle,
                         const TileRequest& request, const QuellanTile& tile);
  const LayerPresence& GetLayerPresence() const { return presence_; }

  DecodedTileLru& GetDecodedTiles() { return decoded_tiles_; }
  TryLoadStatuses& GetTryLoadStatuses() { return try_load_statuses_; }
  PendingTryLoadDownloads& GetPendingTryLoadDownloads() { return pending_try_load_downloads_; }
  const std::shared_ptr<PendingTryLoadRequests>& GetPendingTryLoadRequests() const { return pending_try_loads_; }
  std::size_t GetCachedLayerCount();

 private:
  /// A continuation's way back to the client.
  struct Link {
    std::weak_ptr<DataStoreClientImpl> weak;
    std::shared_ptr<CompletionLeases> leases;
    /// The client for the length of one continuation, or nothing.
    std::shared_ptr<DataStoreClientImpl> Lock() const { return leases->Lock(weak); }
    /// As Lock, and nothing when the lease cannot be had for want of
    /// memory: a continuation that owes an answer gives it without the
    /// client rather than not at all.
    std::shared_ptr<DataStoreClientImpl> LockOrNone() const noexcept {
      try {
        return Lock();
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        return nullptr;
      }
    }
  };
  Link MakeLink() { return Link{weak_from_this(), leases_}; }

  /// The copy of the server-handle vector that loads read.
  std::vector<CatalogHandle> SnapshotServerHandles() const;
  /// Appends the answers for unknown and refused catalogs.
  static void AppendRejected(const CategorizedHandles& handles, const TileLoadRequest& request,
                             AggregatedLoadResult& collected);
  /// Answers each layer of one catalog from the errors LRU, the results LRU
  /// and the TryLoad status; adds the rest to `to_load`.
  void FindCachedResults(const geo::TileKey& tile_key, std::size_t client_handle,
                         const std::vector<RequestedLayer>& layers, const TryLoadStatus* status,
                         ServerLoadRequest& to_load, AggregatedLoadResult& collected);
  void ReleaseCatalogs() noexcept;

  /// Stores names the server gave (or logs why not) and answers the stored
  /// entry's names.
  NamesResponse CacheLayerNames(std::size_t client_handle, const TileRequest& request, NamesResponse answer,
                                NamesPurpose purpose);
  bool HasAllLayers(const QuellanTile& tile, const std::vector<std::string>& names, std::uint32_t level) const;

  // Blocking whole-tile loads.
  TileResponse LoadFromServer(CatalogHandle server_handle, const TileRequest& request);
  bool AreCachedTilesValid(const TileRequest& request, const Tiles& tiles);
  Error DownloadCatalogTiles(const TileRequest& request, Tiles& tiles);
  Error DownloadTiles(const TileRequest& request, const TilesCallback& callback);
  Error UpdateCachedTile(std::size_t client_handle, const TileRequest& request, QuellanTile& tile);
  Error UpdateCachedTiles(const TileRequest& request, Tiles& tiles);
  Error UpdateCachedResult(const TileRequest& request, Tiles& tiles);
  Tiles StoreCatalogTiles(const TileRequest& request, MultiRequestResult<QuellanTile> results);

  // Asynchronous whole-tile loads.
  StartAnswer UpdateTilesAsync(const TileRequest& request, AsyncTilesCallback callback,
                               std::shared_ptr<const Tiles> cached, const std::vector<CatalogHandle>& server_handles);
  void UpdateCatalogTileAsync(std::size_t client_handle, CatalogHandle server_handle, const TileRequest& request,
                              const QuellanTile& cached, client::CancellationContext context,
                              AsyncTileCallback completion);
  void UpdateCachedTileAsync(std::size_t client_handle, CatalogHandle server_handle, const TileRequest& request,
                             const QuellanTile& cached, client::CancellationContext context,
                             AsyncTileCallback completion);
  /// Starts the server's load of one tile; a refused start answers the
  /// server's error through `completion` and, when `refused` is given,
  /// records it there too.
  void LoadFromServerAsync(CatalogHandle server_handle, const TileRequest& request,
                           client::CancellationContext context, AsyncTileCallback completion,
                           std::optional<Error>* refused = nullptr);
  /// Puts an answered tile into the decoded-tile LRU; without memory for
  /// it, the LRU goes without. Throws nothing.
  void StoreAnswer(std::size_t client_handle, const TileRequest& request, const QuellanTile& tile) noexcept;
  void StartTryLoadDownloads(const TileRequest& request, const std::shared_ptr<const Tiles>& cached,
                             const std::vector<CatalogHandle>& server_handles);

  const DataStoreClientSettings settings_;

  mutable std::mutex catalog_names_mutex_;
  std::map<std::string, std::size_t> catalog_names_;

  mutable std::shared_mutex server_handles_mutex_;
  std::vector<CatalogHandle> server_handles_;

  mutable std::shared_mutex server_handles_copy_mutex_;
  std::vector<CatalogHandle> server_handles_copy_;

  mutable std::shared_mutex layer_groups_mutex_;
  std::vector<std::vector<std::string>> layer_groups_;

  mutable std::shared_mutex layer_names_mutex_;
  std::vector<LayerNamesByLevel> layer_names_;

  std::shared_ptr<AbstractDataStoreServer> server_;

  DecodedTileLru decoded_tiles_;
  std::shared_ptr<LayerResultsLru> results_;
  std::shared_ptr<LayerErrorsLru> errors_;
  const LayerPresence presence_;

  PendingTryLoadDownloads pending_try_load_downloads_;
  TryLoadStatuses try_load_statuses_;
  std::shared_ptr<PendingTryLoadRequests> pending_try_loads_;

  mutable std::shared_mutex load_filters_mutex_;
  std::vector<std::function<bool(const geo::TileKey&)>> load_filters_;

  std::atomic<bool> shut_down_{false};
  PendingContexts pending_;
  const std::shared_ptr<CompletionLeases> leases_ = std::make_shared<CompletionLeases>();
};

}  // namespace tesk::quellan::datastore
