/*
 * Gathers, for a set of catalogs, each one's configuration, layer group indexes and map region
 * list, and gives all of it to one callback. A Loader keeps one entry per catalog under mutex_;
 * Download or Prefetch starts the requests of each catalog, and joined answers come back to
 * UpdateCatalogData, which fills the entry and then tests whether every entry is complete. The
 * last one to complete triggers the callback, once. A failure is stored in its entry like any
 * other answer, so one bad catalog neither stops nor hides the others. The free functions at the
 * end check their arguments before they create a Loader.
 */
#include "mapsdk/offline/journal/Loader.h"

#include <algorithm>
#include <set>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/CheckedPartitionRead.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/common/UniqueType.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"

namespace tesk::quellan::datastore::loader {
namespace {

constexpr const char* kLoaderLogTag = "MapRegionsDataDownloader";

std::string JoinHandles(const std::vector<std::size_t>& handles) {
  return JoinForLog(std::vector<std::uint64_t>(handles.begin(), handles.end()));
}

std::string PlatformErrorText(const client::ApiError& error) {
  return ErrorToString(ToDataStoreError(error.GetErrorCode()));
}

// What every item of an entry without a catalog answers.
client::ApiError NoCatalogError() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed", false);
}

// Takes its own copy, so the sort leaves the caller's order alone. For {3, 7, 3} the sorted copy
// is {3, 3, 7} and the equal neighbours give true. Callers refuse such a list because updates go
// to the first entry with a handle: a second one would stay unfilled and the callback would not
// come.
bool HasRepeatedHandle(std::vector<std::size_t> handles) {
  std::sort(handles.begin(), handles.end());
  return std::adjacent_find(handles.begin(), handles.end()) != handles.end();
}

// Tests that answers are present, not that they succeeded: a stored error fills its slot too. The
// region list is needed in both operations, together with either the download pair or the prefetch
// pair; one half of each pair is not enough.
bool IsComplete(const DataStructureType& entry) {
  if (!entry.map_packages_data) {
    return false;
  }
  return (entry.configuration && entry.indexes) || (entry.configuration_prefetch && entry.indexes_prefetch);
}

}  // namespace

// The requests keep the loader going through shared_from_this, which works only once a shared_ptr
// owns the object. Creating it here ensures that before Download or Prefetch can be called.
std::shared_ptr<Loader> Loader::Create(const CatalogPairs& catalogs, client::FetchOptions fetch_option,
                                       Callback callback) {
  return std::shared_ptr<Loader>(new Loader(catalogs, fetch_option, std::move(callback)));
}

Loader::Loader(const CatalogPairs& catalogs, client::FetchOptions fetch_option, Callback callback)
    : fetch_option_(fetch_option) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.reserve(catalogs.size());
    for (const auto& [handle, catalog] : catalogs) {
      CatalogDataStructure entry;
      // An entry is made even for a null catalog, so that it still takes part in the completion
      // check and yields a record with errors in it.
      if (catalog) {
        entry.catalog_vkn = catalog->GetVkn().ToString();
        entry.catalog_version = catalog->GetVersion();
      }
      entry.catalog_handle = handle;
      entry.catalog = catalog;
      entries_.push_back(std::move(entry));
    }
  }
  // The answer is logged under the context of the caller that asked for it.
  callback_ = [context = logging::LogContext::GetCurrent(), callback = std::move(callback)](const Response& response) {
    const logging::ScopedLogContext scope(context);
    callback(response);
  };
}

Loader::~Loader() = default;

// Records the operation and copies the handles in one locked step. The requests are then started
// without mutex_, which matters because an answer given at once, on the same thread, takes that
// mutex in UpdateCatalogData. A loader serves one operation: after its answer the entries are gone
// and this returns an empty list.
std::vector<std::size_t> Loader::StartOperation(OperationType operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  operation_type_ = operation;
  std::vector<std::size_t> handles;
  handles.reserve(entries_.size());
  for (const auto& entry : entries_) {
    handles.push_back(entry.catalog_handle);
  }
  return handles;
}

void Loader::Download(client::CancellationContext context) {
  const std::vector<std::size_t> handles = StartOperation(OperationType::kDownload);
  TESK_LOG_INFO(kLoaderLogTag, "Download started, catalog_handles=[%s]", JoinHandles(handles).c_str());
  for (auto& [handle, catalog_context] : MakeCatalogCancellationContexts(std::move(context), handles)) {
    DownloadCatalogMapConfiguration(std::move(catalog_context), handle);
  }
}

// Starts the configuration and the region list side by side; the indexes have to wait, since
// whether they are needed and for which layer groups depends on those two answers. The context is
// kept in the join's callback for that later request.
void Loader::DownloadCatalogMapConfiguration(client::CancellationContext context, std::size_t catalog_handle) {
  const NonOwningPtr<UlvoCatalog> catalog = GetCatalog(catalog_handle);
  if (!catalog) {
    TESK_LOG_ERROR(kLoaderLogTag, "Catalog not found, catalog_handle=%zu", catalog_handle);
    FailEntryWithoutCatalog(catalog_handle);
    return;
  }
  using Join = AggregatedResponseHelper<ConfigurationResponse, MapPackagesResponse>;
  auto join = std::make_shared<Join>([self = shared_from_this(), catalog_handle, catalog, context](
                                         ConfigurationResponse configuration, MapPackagesResponse map_packages) {
    self->OnCatalogDataDownloaded(catalog_handle, catalog, context, std::move(configuration),
                                  std::move(map_packages));
  });
  // Each request consumes a context of its own, linked to the one of this catalog, so that
  // cancelling the catalog's context reaches both.
  auto [configuration_context, map_packages_context] = LinkCancellationContext(context);
  catalog->GetCatalogConfiguration(fetch_option_, std::move(configuration_context),
                                   [join](UlvoCatalog::CatalogConfigurationResponse response) {
                                     // Success or failure, the join must get a value: it continues
                                     // only when both halves are set, and a dropped error would
                                     // leave the entry incomplete for good.
                                     if (response.IsSuccessful()) {
                                       join->SetFirst(ConfigurationResponse(response.MoveResult()));
                                     } else {
                                       join->SetFirst(ConfigurationResponse(response.GetError()));
                                     }
                                   });
  FetchMapPackages(
      catalog, [join](MapPackagesResponse response) { join->SetSecond(std::move(response)); },
      std::move(map_packages_context));
}

// Runs when both first answers are in, decides where the indexes come from and stores what is
// known. A catalog takes one update when the indexes are settled here, and a second one through
// OnIndexesDownloaded when they must be requested.
void Loader::OnCatalogDataDownloaded(std::size_t catalog_handle, NonOwningPtr<UlvoCatalog> catalog,
                                     client::CancellationContext context, ConfigurationResponse configuration,
                                     MapPackagesResponse map_packages) {
  if (!configuration.IsSuccessful()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Configuration download failed, error=%s, catalog_handle=%zu",
                     PlatformErrorText(configuration.GetError()).c_str(), catalog_handle);
  }
  if (!map_packages.IsSuccessful()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Map data downloading failed, error=%s, catalog_handle=%zu",
                     PlatformErrorText(map_packages.GetError()).c_str(), catalog_handle);
  }

  // Stays empty only while an asynchronous index request is under way.
  std::optional<IndexesResponse> indexes;
  if (map_packages.IsSuccessful() && HasMapPackageLayerGroups(map_packages.GetResult())) {
    // With layer groups in the region list itself no index request is made. The empty map is
    // stored as a successful answer, because an unset slot would keep the entry from being
    // complete.
    indexes = IndexesResponse(DataStructureType::IndexMap{});
  } else if (auto names = GetLayerGroups(catalog_handle, configuration)) {
    // A cache-only read is done in place, so its result goes into the same update as the other two
    // answers.
    if (fetch_option_ == client::CacheOnly) {
      indexes = catalog->GetIndexesSync(*names);
    } else {
      // The names travel with the callback because a fallback to the cache asks for the same layer
      // groups again.
      catalog->GetIndexes(*names, fetch_option_, std::move(context),
                          [self = shared_from_this(), catalog_handle, catalog, names](IndexesResponse response) {
                            self->OnIndexesDownloaded(catalog_handle, catalog, *names, std::move(response));
                          });
    }
  } else {
    indexes = IndexesResponse(Error::kInvalidData);
  }

  // Capturing locals by reference works because the update runs before UpdateCatalogData returns.
  // The order of the two updates does not matter, as the entry completes only when both are in.
  UpdateCatalogData(catalog_handle, [&](CatalogDataStructure& entry) {
    entry.configuration = std::move(configuration);
    entry.map_packages_data = std::move(map_packages);
    // The index request may have answered already, before this update. Assigning an empty value
    // here would wipe that answer and the operation would not finish.
    if (indexes) {
      entry.indexes = std::move(indexes);
    }
  });
}

void Loader::OnIndexesDownloaded(std::size_t catalog_handle, NonOwningPtr<UlvoCatalog> catalog,
                                 const std::vector<std::string>& layer_groups, IndexesResponse response) {
  // A failure the network may cure (a time-out, a 503) makes the cached
  // indexes worth a try.
  if (!response.IsSuccessful() && fetch_option_ == client::OnlineIfNotFound && IsRetryableError(response.GetError())) {
    TESK_LOG_WARNING(kLoaderLogTag,
                     "Failed to get indexes due to network error, fallback to offline, catalog_handle=%zu, error=%s",
                     catalog_handle, ErrorToString(response.GetError()).c_str());
    // The cached result replaces the network error even when it is a failure itself, so the entry
    // then reports why the cache read failed. With other fetch options, or an error that is not
    // retryable, the first answer is stored as it came.
    response = catalog->GetIndexesSync(layer_groups);
  }
  UpdateCatalogData(catalog_handle, [&](CatalogDataStructure& entry) { entry.indexes = std::move(response); });
}

void Loader::Prefetch(const std::vector<std::string>& layer_groups, client::CancellationContext context) {
  const std::vector<std::size_t> handles = StartOperation(OperationType::kPrefetch);
  TESK_LOG_INFO(kLoaderLogTag, "Prefetch started, catalog_handles=[%s], layer_groups=[%s]",
                JoinHandles(handles).c_str(), JoinForLog(layer_groups).c_str());
  for (auto& [handle, catalog_context] : MakeCatalogCancellationContexts(std::move(context), handles)) {
    PrefetchCatalogMapConfiguration(layer_groups, std::move(catalog_context), handle);
  }
}

// The caller supplies the layer groups, so unlike a download all three requests can start
// together, and a single update completes the entry.
void Loader::PrefetchCatalogMapConfiguration(const std::vector<std::string>& layer_groups,
                                             client::CancellationContext context, std::size_t catalog_handle) {
  const NonOwningPtr<UlvoCatalog> catalog = GetCatalog(catalog_handle);
  if (!catalog) {
    TESK_LOG_ERROR(kLoaderLogTag, "Catalog is not found, catalog_handle=%zu", catalog_handle);
    FailEntryWithoutCatalog(catalog_handle);
    return;
  }
  // Both prefetch answers have the same type, while the join finds a slot by type. The tags make
  // two distinct types of them, so an answer cannot land in the other's slot.
  struct ConfigurationTag {};
  struct IndexesTag {};
  using ConfigurationAnswer = UniqueType<PrefetchResponse, ConfigurationTag>;
  using IndexesAnswer = UniqueType<PrefetchResponse, IndexesTag>;
  using Join = AggregatedResponseHelper<ConfigurationAnswer, IndexesAnswer, MapPackagesResponse>;
  auto join = std::make_shared<Join>([self = shared_from_this(), catalog_handle](
                                         ConfigurationAnswer configuration, IndexesAnswer indexes,
                                         MapPackagesResponse map_packages) {
    self->OnCatalogDataPrefetched(catalog_handle, std::move(configuration).Get(), std::move(indexes).Get(),
                                  std::move(map_packages));
  });
  auto [configuration_context, indexes_context, map_packages_context] = LinkCancellationContext<3>(context);
  catalog->FetchConfiguration(std::move(configuration_context), [join](PrefetchResponse response) {
    join->Set<ConfigurationAnswer>(ConfigurationAnswer(std::move(response)));
  });
  catalog->PrefetchIndexes(layer_groups, std::move(indexes_context), [join](PrefetchResponse response) {
    join->Set<IndexesAnswer>(IndexesAnswer(std::move(response)));
  });
  FetchMapPackages(
      catalog, [join](MapPackagesResponse response) { join->Set<MapPackagesResponse>(std::move(response)); },
      std::move(map_packages_context));
}

// Each failure is logged on its own, then all three answers are stored in one step, so other
// threads do not see a half-filled prefetch entry.
void Loader::OnCatalogDataPrefetched(std::size_t catalog_handle, PrefetchResponse configuration,
                                     PrefetchResponse indexes, MapPackagesResponse map_packages) {
  if (!configuration.IsSuccessful()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Configuration prefetching failed, error=%s, catalog_handle=%zu",
                     PlatformErrorText(configuration.GetError()).c_str(), catalog_handle);
  }
  if (!indexes.IsSuccessful()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Indexes prefetching failed, error=%s, catalog_handle=%zu",
                     PlatformErrorText(indexes.GetError()).c_str(), catalog_handle);
  }
  if (!map_packages.IsSuccessful()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Map data downloading failed, error=%s, catalog_handle=%zu",
                     PlatformErrorText(map_packages.GetError()).c_str(), catalog_handle);
  }
  UpdateCatalogData(catalog_handle, [&](CatalogDataStructure& entry) {
    entry.configuration_prefetch = std::move(configuration);
    entry.map_packages_data = std::move(map_packages);
    entry.indexes_prefetch = std::move(indexes);
  });
}

// Fills every slot that IsComplete looks at for the current operation, which lets the remaining
// catalogs still reach the callback. With handles 3, 7 and 9 and no catalog for 7, the answer has
// three records, the second holding errors.
void Loader::FailEntryWithoutCatalog(std::size_t catalog_handle) {
  UpdateCatalogData(catalog_handle, [this](CatalogDataStructure& entry) {
    entry.map_packages_data = MapPackagesResponse(NoCatalogError(), {});
    // Read inside the update and therefore under mutex_, the lock it was written under.
    if (operation_type_ == OperationType::kPrefetch) {
      entry.configuration_prefetch = PrefetchResponse(NoCatalogError());
      entry.indexes_prefetch = PrefetchResponse(NoCatalogError());
    } else {
      entry.configuration = ConfigurationResponse(NoCatalogError());
      entry.indexes = IndexesResponse(Error::kPreconditionFailed);
    }
  });
}

void Loader::FetchMapPackages(NonOwningPtr<UlvoCatalog> catalog, std::function<void(MapPackagesResponse)> callback,
                              client::CancellationContext context) {
  // The region list is checked against its metadata and must read; a
  // damaged one is never kept for a later run.
  const CheckedPartitionRead region_list{"configuration", "map_packages", fetch_option_,
                                  [](const dataservice::read::model::Data& bytes) {
                                    // A null payload is rejected before it is dereferenced; bytes
                                    // that do not parse are rejected after.
                                    return bytes && MapRegionsHelper::ParseMapRegions(*bytes) != nullptr;
                                  }};
  region_list.Start(*catalog, std::move(context), std::move(callback));
}

// An empty optional means that no names can be had, either because the configuration failed or
// because it succeeded with a null result. The caller turns both into kInvalidData for the
// indexes.
std::optional<std::vector<std::string>> Loader::GetLayerGroups(std::size_t catalog_handle,
                                                               const ConfigurationResponse& configuration) {
  if (!configuration.IsSuccessful()) {
    return std::nullopt;
  }
  if (!configuration.GetResult()) {
    TESK_LOG_WARNING(kLoaderLogTag, "Invalid layer groups configuration, catalog_handle=%zu", catalog_handle);
    return std::nullopt;
  }
  return configuration.GetResult()->GetLayerGroups();
}

// Answers false for null or unreadable bytes as well as for a message without layer groups. False
// is no error here: the caller then takes the names from the catalog configuration.
bool Loader::HasMapPackageLayerGroups(const std::shared_ptr<std::vector<std::uint8_t>>& map_packages) {
  if (!map_packages) {
    return false;
  }
  ::com::varnok::platform::schema::quellan::v1::configuration::Configuration message;
  if (!message.ParseFromArray(map_packages->data(), static_cast<int>(map_packages->size())) ||
      !message.IsInitialized()) {
    return false;
  }
  return message.map_packages().layer_groups_size() > 0;
}

// Gives the same null for an unknown handle and for an entry whose catalog is null. The pointer
// does not own the catalog, so whoever starts the operation must keep the catalog alive during the
// start.
NonOwningPtr<UlvoCatalog> Loader::GetCatalog(std::size_t catalog_handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.catalog_handle == catalog_handle) {
      return entry.catalog;
    }
  }
  return {};
}

// The one way answers enter an entry. The update runs with mutex_ held, so it must not call
// GetCatalog, StartOperation or this method again. An answer that comes after completion finds no
// entry, is logged and returns false.
bool Loader::UpdateCatalogData(std::size_t catalog_handle,
                               const std::function<void(CatalogDataStructure&)>& update) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = std::find_if(entries_.begin(), entries_.end(), [catalog_handle](const auto& entry) {
    return entry.catalog_handle == catalog_handle;
  });
  if (found == entries_.end()) {
    TESK_LOG_ERROR(kLoaderLogTag, "Catalog is not found, catalog_handle=%zu", catalog_handle);
    return false;
  }
  update(*found);
  // Done under the same lock as the update, so two answers on different threads cannot both see
  // themselves as the last one.
  CheckCompletion();
  return true;
}

// Expects mutex_ to be held by the caller. With catalogs 3 and 7, filling 3 returns early because
// 7 is still incomplete; the update that completes 7 builds the response. A null callback_ marks
// an operation already answered, which matters because all_of is true for an empty list.
void Loader::CheckCompletion() {
  if (!callback_ || !std::all_of(entries_.begin(), entries_.end(), IsComplete)) {
    return;
  }
  std::vector<std::size_t> handles;
  std::vector<DataStructureType> records;
  handles.reserve(entries_.size());
  records.reserve(entries_.size());
  // Records follow the order in which the catalogs were given, not the order of the answers. The
  // copy takes only the DataStructureType part of each entry.
  for (const auto& entry : entries_) {
    handles.push_back(entry.catalog_handle);
    records.push_back(static_cast<const DataStructureType&>(entry));
  }
  TESK_LOG_INFO(kLoaderLogTag, "%s operation complete, catalog_handles=[%s]",
                operation_type_ == OperationType::kPrefetch ? "Prefetch" : "Download", JoinHandles(handles).c_str());
  // The loader's state is cleared before the callback runs. A moved-from callable has no
  // guaranteed value, so callback_ is set to null explicitly. The callback itself still runs under
  // mutex_ and must not wait for anything that needs this loader.
  entries_.clear();
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  callback(Response(std::move(records)));
}

void DownloadMapRegionsData(CatalogManager& catalog_manager, const std::vector<std::size_t>& catalog_handles,
                            client::CancellationContext context, Loader::Callback callback,
                            client::FetchOptions fetch_option) {
  // Must be answered here: a loader checks for completion only after an entry update, and without
  // entries there would be none.
  if (catalog_handles.empty()) {
    callback(Loader::Response(std::vector<DataStructureType>{}));
    return;
  }
  if (HasRepeatedHandle(catalog_handles)) {
    TESK_LOG_ERROR(kLoaderLogTag, "Download refused, repeated catalog handle, catalog_handles=[%s]",
                   JoinHandles(catalog_handles).c_str());
    callback(Loader::Response(Error::kInvalidArgument));
    return;
  }
  // The catalogs are held while the requests start: a catalog released on
  // another thread meanwhile is destroyed here, after the start, and its
  // destruction cancels and waits for the requests it was asked. Once
  // started, the requests keep the loader going through their answers,
  // which a catalog always gives before it goes. Holding a catalog longer
  // would make the loader drop the last reference inside one of that
  // catalog's own answers, where its destruction would wait for itself.
  std::vector<std::shared_ptr<Catalog>> held;
  Loader::CatalogPairs catalogs;
  held.reserve(catalog_handles.size());
  catalogs.reserve(catalog_handles.size());
  for (const std::size_t handle : catalog_handles) {
    std::shared_ptr<Catalog> catalog = catalog_manager.GetCatalog(handle);
    // A null pointer passes through dynamic_cast as null, so a handle without a catalog and a
    // catalog of another kind are refused alike. One such handle refuses the whole call, before a
    // request has started for the others.
    auto* map_catalog = dynamic_cast<UlvoCatalog*>(catalog.get());
    if (map_catalog == nullptr) {
      callback(Loader::Response(Error::kUnknownCatalogHandle));
      return;
    }
    // The raw pointer stays valid after the shared pointer is moved into held on the next line, as
    // the move does not touch the catalog.
    catalogs.emplace_back(handle, NonOwningPtr<UlvoCatalog>(map_catalog));
    held.push_back(std::move(catalog));
  }
  Loader::Create(catalogs, fetch_option, std::move(callback))->Download(std::move(context));
}

// Takes the pairs as they are: a null catalog is not refused here but answered with errors in its
// own record, in contrast to the download, which refuses the whole call. Empty and repeated
// handles are treated as in the download.
void PrefetchMapRegionsData(const Loader::CatalogPairs& catalogs, const std::vector<std::string>& layer_groups,
                            client::CancellationContext context, Loader::Callback callback) {
  if (catalogs.empty()) {
    callback(Loader::Response(std::vector<DataStructureType>{}));
    return;
  }
  std::vector<std::size_t> handles;
  handles.reserve(catalogs.size());
  for (const auto& pair : catalogs) {
    handles.push_back(pair.first);
  }
  if (HasRepeatedHandle(handles)) {
    TESK_LOG_ERROR(kLoaderLogTag, "Prefetch refused, repeated catalog handle, catalog_handles=[%s]",
                   JoinHandles(handles).c_str());
    callback(Loader::Response(Error::kInvalidArgument));
    return;
  }
  Loader::Create(catalogs, client::OnlineIfNotFound, std::move(callback))->Prefetch(layer_groups, std::move(context));
}

}  // namespace tesk::quellan::datastore::loader
