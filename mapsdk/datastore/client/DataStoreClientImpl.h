#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "mapsdk/datastore/client/AsyncResult.h"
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
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/datastore/common/TileRequest.h"
#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {

/// The work of DataStoreClient: its catalog tables, its three LRUs, the
/// TryLoad bookkeeping and its request registry. Owned by the facade
/// through a shared pointer; completions never reach it, only the shared
/// pieces (LRUs, TryLoad statuses, per-load collectors) they were given, so
/// a server answer that arrives after the client is gone touches nothing
/// freed.
///
/// Threads: public operations on any thread; completions on the server's
/// threads or the thread that shuts the client down. Each table has its own
/// lock and no operation holds two of them at once, except a completion
/// that takes an LRU or status lock inside its load's collector mutex.
class DataStoreClientImpl {
 public:
  using LoadResponse = client::ApiResponse<TileLoadResult, Error>;

  /// One load's answers as they arrive, and whether the load completed.
  struct AggregatedLoadResult {
    TileLoadResult results;
    bool finished = false;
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
  AsyncResult Load(TileLoadRequest request);
  LoadResponse TryLoad(TileLoadRequest request);
  void ClearCachedResults();
  bool CancelPendingRequests();
  void Shutdown();
  bool IsOnline();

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

  DecodedTileLru& GetDecodedTiles() { return decoded_tiles_; }
  TryLoadStatuses& GetTryLoadStatuses() { return try_load_statuses_; }
  PendingTryLoadDownloads& GetPendingTryLoadDownloads() { return pending_try_load_downloads_; }
  const std::shared_ptr<PendingTryLoadRequests>& GetPendingTryLoadRequests() const { return pending_try_loads_; }
  std::size_t GetCachedLayerCount();

 private:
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
  void ReleaseCatalogs();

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

  PendingTryLoadDownloads pending_try_load_downloads_;
  TryLoadStatuses try_load_statuses_;
  std::shared_ptr<PendingTryLoadRequests> pending_try_loads_;

  mutable std::shared_mutex load_filters_mutex_;
  std::vector<std::function<bool(const geo::TileKey&)>> load_filters_;

  std::atomic<bool> shut_down_{false};
  PendingContexts pending_;
};

}  // namespace tesk::quellan::datastore
