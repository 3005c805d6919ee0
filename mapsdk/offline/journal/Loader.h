#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/DataStructureType.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"

namespace tesk::quellan::datastore {
class CatalogManager;
}  // namespace tesk::quellan::datastore

namespace tesk::quellan::datastore::loader {

/// The region data loader: gathers, for a set of catalogs, the catalog data
/// that map regions are described by (the catalog configuration, the
/// "map_packages" record of layer "configuration" and the bundle indexes of
/// the layer groups). A download hands these items to the caller; a prefetch
/// makes sure they are in the cache and reports per item whether that
/// worked. All catalogs are asked in parallel, and the operation answers
/// once, with one DataStructureType per catalog in the order the catalogs
/// were given, after every catalog has all its answers.
///
/// Entry points: DownloadMapRegionsData and PrefetchMapRegionsData below. A
/// loader serves one operation and is held only by shared pointers: the
/// entry function's while it starts the requests, then the continuations of
/// those requests. It never owns a catalog; a catalog must stay alive until
/// each of its requests has answered, which a catalog's own destruction
/// ensures (it cancels and waits for its requests).
///
/// Failed requests do not fail the operation: each failed item is logged at
/// warning level (tag "MapRegionsDataDownloader") and stored as it came.
/// Every operation answers exactly once, also when cancelled (cancelling the
/// caller's context cancels every outstanding request, which then answers
/// as failed). An entry without a catalog has each of its items failed with
/// the precondition-failed ApiError.
///
/// Threads: the entry functions run on the caller's thread; answers arrive
/// on the catalogs' threads. The final callback runs on the thread of the
/// last answer, under the loader's mutex (and, when that answer came through
/// a catalog's join, under that join's mutex too), in the log context that
/// was current when the loader was made. It must not call back into the
/// loader.
class Loader : public std::enable_shared_from_this<Loader> {
 public:
  using Response = client::ApiResponse<std::vector<DataStructureType>, Error>;
  using Callback = std::function<void(const Response&)>;
  using CatalogPair = std::pair<std::size_t, NonOwningPtr<UlvoCatalog>>;
  using CatalogPairs = std::vector<CatalogPair>;
  using ConfigurationResponse = DataStructureType::ConfigurationResponse;
  using MapPackagesResponse = DataStructureType::MapPackagesResponse;
  using IndexesResponse = DataStructureType::IndexesResponse;
  using PrefetchResponse = DataStructureType::PrefetchResponse;

  /// The working entry of one catalog: the record handed to the caller, and
  /// the catalog it is gathered from.
  struct CatalogDataStructure : DataStructureType {
    NonOwningPtr<UlvoCatalog> catalog;
  };

  /// The shared-pointer factory; the only way to make a loader.
  static std::shared_ptr<Loader> Create(const CatalogPairs& catalogs, client::FetchOptions fetch_option,
                                        Callback callback);

  virtual ~Loader();

  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  /// Starts a download of every catalog's configuration, map packages and
  /// indexes.
  void Download(client::CancellationContext context);
  /// Starts a prefetch of every catalog's configuration partitions, the
  /// index partitions of `layer_groups` and the map packages.
  void Prefetch(const std::vector<std::string>& layer_groups, client::CancellationContext context);

  /// The names of the configuration's layer groups; none when the answer
  /// failed or holds no configuration (the latter logged).
  virtual std::optional<std::vector<std::string>> GetLayerGroups(std::size_t catalog_handle,
                                                                 const ConfigurationResponse& configuration);
  /// Whether the map packages record parses and lists at least one layer
  /// group (then the regions need no bundle index).
  virtual bool HasMapPackageLayerGroups(const std::shared_ptr<std::vector<std::uint8_t>>& map_packages);

  /// The catalog of the first entry with the handle; empty when there is none.
  NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t catalog_handle);

  /// Applies `update` to the first entry with the handle and completes the
  /// operation when every entry is complete; false (logged) without such an
  /// entry, as after completion.
  bool UpdateCatalogData(std::size_t catalog_handle, const std::function<void(CatalogDataStructure&)>& update);

 protected:
  Loader(const CatalogPairs& catalogs, client::FetchOptions fetch_option, Callback callback);

  void DownloadCatalogMapConfiguration(client::CancellationContext context, std::size_t catalog_handle);
  void PrefetchCatalogMapConfiguration(const std::vector<std::string>& layer_groups,
                                       client::CancellationContext context, std::size_t catalog_handle);
  /// Partition "map_packages" of layer "configuration", read with the
  /// operation's fetch option.
  void FetchMapPackages(NonOwningPtr<UlvoCatalog> catalog, std::function<void(MapPackagesResponse)> callback,
                        client::CancellationContext context);

 private:
  enum class OperationType : std::uint8_t { kDownload = 0, kPrefetch = 1 };

  void OnCatalogDataDownloaded(std::size_t catalog_handle, NonOwningPtr<UlvoCatalog> catalog,
                               client::CancellationContext context, ConfigurationResponse configuration,
                               MapPackagesResponse map_packages);
  void OnIndexesDownloaded(std::size_t catalog_handle, NonOwningPtr<UlvoCatalog> catalog,
                           const std::vector<std::string>& layer_groups, IndexesResponse response);
  void OnCatalogDataPrefetched(std::size_t catalog_handle, PrefetchResponse configuration,
                               PrefetchResponse indexes, MapPackagesResponse map_packages);
  /// Completes the entry of a handle without a catalog: every item failed.
  void FailEntryWithoutCatalog(std::size_t catalog_handle);
  /// Runs with mutex_ held.
  void CheckCompletion();
  /// Sets the operation type and answers the handles of all entries.
  std::vector<std::size_t> StartOperation(OperationType operation);

  std::mutex mutex_;
  std::vector<CatalogDataStructure> entries_;
  client::FetchOptions fetch_option_;
  Callback callback_;
  OperationType operation_type_ = OperationType::kDownload;
};

/// Downloads the map regions data of the catalogs behind `catalog_handles`
/// (handed to the callback in handle order), reading with `fetch_option`.
/// Answers at once, on the caller's thread: an empty list with an empty
/// success; a handle listed twice with kInvalidArgument; a handle the
/// manager does not know with kUnknownCatalogHandle (both with an empty
/// list and nothing requested).
void DownloadMapRegionsData(CatalogManager& catalog_manager, const std::vector<std::size_t>& catalog_handles,
                            client::CancellationContext context, Loader::Callback callback,
                            client::FetchOptions fetch_option);

/// Puts the map regions data of the given catalogs, with the index
/// partitions of `layer_groups`, into the cache (OnlineIfNotFound). The
/// caller keeps the catalogs alive. Answers at once: an empty list with an
/// empty success, a handle listed twice with kInvalidArgument.
void PrefetchMapRegionsData(const Loader::CatalogPairs& catalogs, const std::vector<std::string>& layer_groups,
                            client::CancellationContext context, Loader::Callback callback);

}  // namespace tesk::quellan::datastore::loader
