/*
 * Downloads, decodes and keeps in memory the two blobs that configure a catalog, its layer groups
 * and its layer descriptors. A request reads the catalog's version once, gets the metadata of both
 * partitions, fetches the blobs it needs and decodes them, and each decode stores its result
 * together with that version under cache_lock_. Work in flight is shared: metadata and decodes by
 * version, blobs by data handle. Memory holds one version of each object, and ReadCache hands out
 * just what matches the version asked for, so a caller that finds nothing there goes through the
 * download again.
 */
#include "mapsdk/catalog/CatalogConfigurationFetcher.h"

#include <algorithm>
#include <new>

#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/AggregatedResponseHelper.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

namespace {

constexpr const char* kCatalogConfigurationFetcherLogTag = "Configuration";
// The layer and partition ids serve three places that must agree: the metadata request, the search
// through its answer, and IsConfigurationCached.
constexpr const char* kLayer = "configuration";
constexpr const char* kDescriptorsPartition = "layer_descriptors";
constexpr const char* kConfigurationPartition = "layer_groups";

using client::ApiError;
using client::ErrorCode;
using client::FetchOptions;
using client::NetworkStatistics;

// Both partitions are asked for even when the caller needs one. Metadata downloads are shared by
// version alone, so a caller that joins one must find its partition in the answer whoever started
// it.
std::vector<std::string> ConfigurationPartitionIds() { return {kDescriptorsPartition, kConfigurationPartition}; }

ApiError UnknownError(std::string message) { return ApiError(ErrorCode::kUnknown, std::move(message), false); }

// A cancelled request is an ordinary end, so the callers of this test log it at debug level and
// other errors as warnings.
bool IsCancelled(const ApiError& error) { return error.GetErrorCode() == ErrorCode::kCancelled; }

// The answer `make` gives or, should it run out of memory, the thrown
// answer naming that: a caller is answered once either way, never left
// waiting by a continuation that threw.
template <typename Response, typename Make>
Response AnswerOrOutOfMemory(Make&& make) {
  try {
    // Out of memory is the one exception turned into an answer here; others pass on to the caller.
    return std::forward<Make>(make)();
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    return MakeThrownResponse<Response>(thread::LogCaughtException(
        kCatalogConfigurationFetcherLogTag, "A configuration download", "ran out of memory, so it ends with an error"));
  }
}

// The merge key of a decode: decodes of one version share a run, decodes of
// different versions never do.
std::string MergeKey(std::int64_t version) { return std::to_string(version); }

std::optional<dataservice::read::model::Partition> FindConfigurationPartition(
    const dataservice::read::model::Partitions& partitions, const std::string& partition_id) {
  // The first entry with this id wins. The partition is returned as a copy, so it may outlive the
  // metadata response it came from.
  for (const auto& partition : partitions.GetPartitions()) {
    if (partition.GetPartition() == partition_id) {
      return partition;
    }
  }
  TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Partition '%s' not found", partition_id.c_str());
  return std::nullopt;
}

// Reads that went online check the blob against its partition's metadata.
dataservice::read::DataResponse CheckedConfigurationBlob(Catalog& catalog,
                                                         const dataservice::read::model::Partition& partition,
                                                         FetchOptions fetch_option,
                                                         dataservice::read::DataResponse response) {
  if (fetch_option == FetchOptions::CacheOnly) {
    return response;
  }
  return DownloadedBlobCheck::CheckPartitionBlob(catalog, kLayer, partition, std::move(response));
}

void LogMetadataFailure(const ApiError& error) {
  if (IsCancelled(error)) {
    TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Download metadata cancelled");
    return;
  }
  TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Download metadata failed, error=%s, message='%s'",
                   ErrorToString(ToDataStoreError(error.GetErrorCode())).c_str(), error.GetMessage().c_str());
}

using GroupConfigurations =
    std::vector<std::pair<std::string, std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration>>>;

// The configuration's layer groups in byte order, each asked for once; a
// group that cannot be built is left out with a warning.
GroupConfigurations BuildGroups(::quellan::decoder::CatalogConfiguration& config) {
  GroupConfigurations groups;
  // Leaving a broken group out keeps the rest usable: the names and the layout are then derived
  // from the groups that could be built, and the decode as a whole still succeeds.
  for (const std::string& group : config.GetLayerGroups()) {
    auto group_config = config.GetLayerGroupConfiguration(group);
    if (!group_config) {
      TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Decode configuration failed, result.first=%s",
                       group.c_str());
      continue;
    }
    groups.emplace_back(group, std::move(group_config));
  }
  return groups;
}

// The names of the configuration's layers: the text before the last '-' of
// each layer key, group by group. Runs of equal names collapse before the
// sort, so a layer that comes in two separate runs is listed twice.
std::shared_ptr<const std::vector<std::string>> DeriveLayerNames(const GroupConfigurations& groups) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (const auto& [group, group_config] : groups) {
    group_config->IterateLayers([&names](const std::string& key, const auto&) {
      // The last dash counts, so "road-label-3" gives "road-label". A key without a dash adds no
      // name.
      const auto dash = key.rfind('-');
      if (dash != std::string::npos) {
        names->push_back(key.substr(0, dash));
      }
    });
  }
  // For the keys "road-0", "road-1", "water-0", "road-2" the list is road, road, water, road.
  // Collapsing neighbours leaves road, water, road, and the sort then gives road, road, water.
  // Readers must therefore allow for repeated names.
  names->erase(std::unique(names->begin(), names->end()), names->end());
  std::sort(names->begin(), names->end());
  return names;
}

std::shared_ptr<const LayersLayout> DeriveLayersLayout(const GroupConfigurations& groups) {
  auto layout = std::make_shared<LayersLayout>();
  // Each level gets a map with an entry for each group that was built, with an empty list where
  // the group has no layers at that level. A reader can thus tell a group without layers from one
  // that is not there.
  for (std::uint32_t level = 0; level < kLayersLayoutLevels; ++level) {
    auto by_group = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    for (const auto& [group, group_config] : groups) {
      std::vector<std::string> layers = group_config->GetLayers(level);
      // Readers binary-search these lists.
      std::sort(layers.begin(), layers.end());
      by_group->emplace(group, std::move(layers));
    }
    (*layout)[level] = std::move(by_group);
  }
  return layout;
}

}  // namespace

// The catalog is kept by reference, and the completions of its requests capture this fetcher. Both
// must stay alive until the outstanding requests have been answered.
CatalogConfigurationFetcher::CatalogConfigurationFetcher(Catalog& catalog) : catalog_(catalog) {}

CatalogConfigurationFetcher::~CatalogConfigurationFetcher() = default;

// Copies the shared pointers under the shared lock, so a snapshot stays usable after a decode of
// another version has replaced the cached objects. What does not match the version is left null.
CatalogConfigurationFetcher::Snapshot CatalogConfigurationFetcher::ReadCache(std::int64_t version) const {
  std::shared_lock<std::shared_mutex> lock(cache_lock_);
  Snapshot snapshot;
  // The two objects are decoded apart and so carry a version each. With descriptors of version 7
  // and a configuration of version 6 in memory, a read for 7 returns the descriptors alone.
  if (descriptors_version_ == version) {
    snapshot.layer_descriptors = layer_descriptors_;
  }
  // The configuration, the names and the layout share one version number because a decode stores
  // all three in one step.
  if (configuration_version_ == version) {
    snapshot.catalog_configuration = catalog_configuration_;
    snapshot.layer_names = layer_names_;
    snapshot.layers_layout = layers_layout_;
  }
  return snapshot;
}

void CatalogConfigurationFetcher::FetchMetadata(std::int64_t version, FetchOptions fetch_option,
                                                client::CancellationContext context,
                                                MetadataAggregator::Callback callback) {
  // Cache-only reads stay out of the shared downloads. Otherwise such a caller could end up
  // waiting for the network, or an online caller could join a read that does not look beyond the
  // cache.
  if (fetch_option == FetchOptions::CacheOnly) {
    catalog_.GetPartitions(kLayer, ConfigurationPartitionIds(), FetchOptions::CacheOnly, std::move(context),
                           std::move(callback));
    return;
  }
  JoinedWork<MetadataAggregator> joined;
  {
    // Joins the request in flight, whatever its fetch option, unless every
    // caller of it has left and it was cancelled.
    std::lock_guard<std::mutex> lock(metadata_mutex_);
    // Finding the entry and joining it happen under one hold of the mutex, so two callers of a
    // version cannot both take themselves for the first and start a download each.
    joined = JoinOrStart(metadata_aggregators_[version], std::move(callback));
    if (joined.started) {
      TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag,
                     "New callback aggregator created for metadata of version=%lld;", static_cast<long long>(version));
    } else {
      TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag,
                     "Another callback aggregated for metadata of version=%lld;", static_cast<long long>(version));
    }
  }
  // The caller's cancel leaves the shared download; the download itself
  // runs under a context of its own.
  const std::shared_ptr<MetadataAggregator>& aggregator = joined.work;
  aggregator->Follow(joined.id, std::move(context));
  // A caller that joined is done here: its answer comes through the aggregator when the download
  // started by another caller ends.
  if (!joined.started) {
    return;
  }
  // A download that cannot even be asked for (out of memory before its
  // request is registered) answers everyone aggregated so far, and its
  // aggregator leaves the table: a later caller must not join a download
  // that will never answer.
  try {
    // The completion holds the aggregator itself, so it lives until the answer even if its table
    // entry has been replaced by a newer one.
    catalog_.GetPartitions(kLayer, ConfigurationPartitionIds(), fetch_option, aggregator->GetContext(),
                           [this, version, aggregator](const PartitionsResponse& response) {
                             OnMetadataFetched(version, aggregator, response);
                           });
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // The failure takes the same path as a real answer, so removing the entry and answering the
    // callers stay in one place.
    OnMetadataFetched(version, aggregator,
                      MakeThrownResponse<PartitionsResponse>(thread::LogCaughtException(
                          kCatalogConfigurationFetcherLogTag, "A configuration metadata download",
                          "could not be asked for, so it ends with an error")));
  }
}

void CatalogConfigurationFetcher::OnMetadataFetched(std::int64_t version,
                                                    const std::shared_ptr<MetadataAggregator>& aggregator,
                                                    const PartitionsResponse& response) {
  {
    // Only its own entry: a download that every caller left may answer
    // after a newer one of the version took its place.
    std::lock_guard<std::mutex> lock(metadata_mutex_);
    const auto found = metadata_aggregators_.find(version);
    if (found != metadata_aggregators_.end() && found->second == aggregator) {
      metadata_aggregators_.erase(found);
    }
  }
  // Answered after the entry is gone and the mutex is free. A callback may ask for metadata again:
  // it then starts a new download, where a mutex still held would deadlock and an entry still
  // present would have it join a finished one.
  aggregator->OnResponse(response);
}

// Gets one blob, sharing a download among callers that ask for the same data handle. The key holds
// no version, so two catalog versions that list the same handle share the download too. A caller
// that joins also takes over the fetch option of the one that started it.
void CatalogConfigurationFetcher::FetchData(const dataservice::read::model::Partition& listed,
                                            FetchOptions fetch_option, client::CancellationContext context,
                                            DataAggregator::Callback callback) {
  // A reference into the listed partition, good for this call only; the completion below captures
  // a copy of the string.
  const std::string& data_handle = listed.GetDataHandle();
  // As for the metadata, a cache-only read goes to the catalog by itself and the caller's own
  // context governs it directly.
  if (fetch_option == FetchOptions::CacheOnly) {
    catalog_.GetData(kLayer, std::nullopt, data_handle, FetchOptions::CacheOnly, std::nullopt, std::move(context),
                     std::move(callback));
    return;
  }
  // The aggregator does not call the caller directly: each answer (its
  // cancelled one too) is handed on as the completion of a catalog request
  // of its own, so callers run outside the aggregator and no other caller's
  // cancellation reaches them.
  DataAggregator::Callback dispatch = [this, callback = std::move(callback)](BlobResponse response) {
    try {
      // This request names neither a partition nor a data handle, and its own response is ignored.
      // What counts is its completion, which hands over the shared answer held in the capture. The
      // fresh context cannot be cancelled by a caller, and CacheOnly keeps the request off the
      // network.
      catalog_.GetData(kLayer, std::nullopt, std::nullopt, FetchOptions::CacheOnly, std::nullopt,
                       client::CancellationContext(),
                       [callback, held = std::move(response)](BlobResponse) { callback(held); });
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // Out of memory before the read was registered, so it never answers:
      // this caller is answered here, and the callers after it still are.
      callback(MakeThrownResponse<BlobResponse>(thread::LogCaughtException(
          kCatalogConfigurationFetcherLogTag, "A shared configuration answer", "could not be handed on, so it ends with an error")));
    }
  };
  JoinedWork<DataAggregator> joined;
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    // What joins the aggregator is the dispatching wrapper, not the caller's callback, so one slow
    // callback does not run inside the loop of answers to the others.
    joined = JoinOrStart(data_aggregators_[data_handle], std::move(dispatch));
    if (joined.started) {
      TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "New callback aggregator created for data_handle=%s;",
                     data_handle.c_str());
    } else {
      TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Another callback aggregated for data_handle=%s;",
                     data_handle.c_str());
    }
  }
  const std::shared_ptr<DataAggregator>& aggregator = joined.work;
  aggregator->Follow(joined.id, std::move(context));
  if (!joined.started) {
    return;
  }
  // Bounded by the size the metadata gives, not by the default ceiling.
  // As for the metadata: a download that cannot be asked for answers its
  // aggregated callers and leaves the table.
  try {
    // The download runs under the aggregator's context, not the caller's: the caller that started
    // it may leave while others still wait for the blob.
    catalog_.GetPartitionData(kLayer, listed, fetch_option, aggregator->GetContext(),
                              [this, data_handle, aggregator](const BlobResponse& response) {
                                OnDataFetched(data_handle, aggregator, response);
                              });
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    OnDataFetched(data_handle, aggregator,
                  MakeThrownResponse<BlobResponse>(thread::LogCaughtException(
                      kCatalogConfigurationFetcherLogTag, "A configuration data download",
                      "could not be asked for, so it ends with an error")));
  }
}

void CatalogConfigurationFetcher::OnDataFetched(const std::string& data_handle,
                                                const std::shared_ptr<DataAggregator>& aggregator,
                                                const BlobResponse& response) {
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    // The entry is compared with the aggregator that answers, as an abandoned download may finish
    // after another for the same handle has taken its place, and must leave that one in the table.
    const auto found = data_aggregators_.find(data_handle);
    if (found != data_aggregators_.end() && found->second == aggregator) {
      data_aggregators_.erase(found);
    }
  }
  // Outside the mutex, and after the entry is removed: a caller arriving now starts a download of
  // its own instead of joining one that is already being answered.
  aggregator->OnResponse(response);
}

// Wraps FetchData with the logging and with one extra rule: a success passed on from here has a
// blob that is neither null nor empty. Both decode methods dereference the blob and build on that.
void CatalogConfigurationFetcher::FetchBlob(const dataservice::read::model::Partition& listed,
                                            FetchOptions fetch_option, client::CancellationContext context,
                                            DataAggregator::Callback callback) {
  FetchData(listed, fetch_option, std::move(context),
            [data_handle = listed.GetDataHandle(), callback = std::move(callback)](BlobResponse response) {
              if (response.IsSuccessful()) {
                // An empty body is no configuration either: it would decode as
                // a catalog without layer groups.
                if (!response.GetResult() || response.GetResult()->empty()) {
                  TESK_LOG_ERROR(kCatalogConfigurationFetcherLogTag, "Data is null, data_handle=%s",
                                 data_handle.c_str());
                  // The payload goes along with the error, so the network traffic spent on the
                  // empty body is still accounted for.
                  callback(BlobResponse(UnknownError("Blob data is null"), response.GetPayload()));
                  return;
                }
              } else if (IsCancelled(response.GetError())) {
                TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Download data cancelled, data_handle=%s",
                               data_handle.c_str());
              } else {
                TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Download data failed, data_handle=%s, error=%s",
                                 data_handle.c_str(), client::ErrorLogText(response.GetError()).c_str());
              }
              callback(std::move(response));
            });
}

// Answers from the snapshot if it has the configuration, with an error if the metadata does not
// list the partition, and otherwise by fetching, checking and decoding the blob. The first two
// answers come before this method returns, so the callback must cope with being called on the
// caller's own stack.
void CatalogConfigurationFetcher::DownloadCatalogConfiguration(std::int64_t version, const Partitions& partitions,
                                                               FetchOptions fetch_option, const Snapshot& snapshot,
                                                               client::CancellationContext context,
                                                               CatalogConfigurationCallback callback) {
  // Searched for before the snapshot is looked at, so a partition missing from the metadata is
  // logged even when memory can answer.
  const auto partition = FindConfigurationPartition(partitions, kConfigurationPartition);
  if (snapshot.catalog_configuration) {
    // Empty statistics, as this step transferred nothing.
    callback(CatalogConfigurationResponse(snapshot.catalog_configuration, NetworkStatistics()));
    return;
  }
  if (!partition) {
    callback(CatalogConfigurationResponse(UnknownError("Unknown"), NetworkStatistics()));
    return;
  }
  // The partition is copied into the completion, which needs its metadata for the blob check after
  // this method has returned.
  FetchBlob(*partition, fetch_option, std::move(context),
            [this, version, fetch_option, listed = *partition,
             callback = std::move(callback)](BlobResponse answer) {
              // The callback stands outside the guarded part. If it threw from inside, the guard
              // would make a second answer and the caller would be called twice.
              callback(AnswerOrOutOfMemory<CatalogConfigurationResponse>([&] {
                // The check comes before the decode, so a blob that fails it is neither decoded
                // nor stored in memory under this version.
                BlobResponse response = CheckedConfigurationBlob(catalog_, listed, fetch_option, std::move(answer));
                if (!response.IsSuccessful()) {
                  if (IsCancelled(response.GetError())) {
                    TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Download layer group configuration cancelled");
                  } else {
                    TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Download layer group failed, error=%s",
                                     client::ErrorLogText(response.GetError()).c_str());
                  }
                  return CatalogConfigurationResponse(response.GetError(), response.GetPayload());
                }
                auto decoded = DecodeCatalogConfiguration(version, response.GetResult());
                if (decoded.IsSuccessful()) {
                  // The statistics are those of the blob download. The ones in the decode's
                  // response are empty and are dropped.
                  return CatalogConfigurationResponse(decoded.GetResult(), response.GetPayload());
                }
                return CatalogConfigurationResponse(decoded.GetError(), response.GetPayload());
              }));
            });
}

// Follows the same steps as DownloadCatalogConfiguration, for the other partition: snapshot,
// missing partition, then fetch, check and decode. A change to the order or to the error handling
// of one most likely belongs in both.
void CatalogConfigurationFetcher::DownloadLayerDescriptors(std::int64_t version, const Partitions& partitions,
                                                           FetchOptions fetch_option, const Snapshot& snapshot,
                                                           client::CancellationContext context,
                                                           std::function<void(DescriptorsDownload)> callback) {
  const auto partition = FindConfigurationPartition(partitions, kDescriptorsPartition);
  if (snapshot.layer_descriptors) {
    callback(DescriptorsDownload(snapshot.layer_descriptors, NetworkStatistics()));
    return;
  }
  if (!partition) {
    callback(DescriptorsDownload(UnknownError("Unknown"), NetworkStatistics()));
    return;
  }
  FetchBlob(*partition, fetch_option, std::move(context),
            [this, version, fetch_option, listed = *partition,
             callback = std::move(callback)](BlobResponse answer) {
              // As for the configuration, the guard covers the check and the decode, and the
              // callback runs once, outside it.
              callback(AnswerOrOutOfMemory<DescriptorsDownload>([&] {
                BlobResponse response = CheckedConfigurationBlob(catalog_, listed, fetch_option, std::move(answer));
                if (!response.IsSuccessful()) {
                  if (IsCancelled(response.GetError())) {
                    TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Download descriptors cancelled");
                  } else {
                    TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Download descriptors failed, error=%s",
                                     client::ErrorLogText(response.GetError()).c_str());
                  }
                  return DescriptorsDownload(response.GetError(), response.GetPayload());
                }
                auto decoded = DecodeLayerDescriptors(version, response.GetResult());
                if (decoded.IsSuccessful()) {
                  return DescriptorsDownload(decoded.GetResult(), response.GetPayload());
                }
                return DescriptorsDownload(decoded.GetError(), response.GetPayload());
              }));
            });
}

// Gets both objects and calls back once with the two responses, successful or not. Which error
// matters is left to the callback. Either half may be answered at once from the snapshot while the
// other still downloads.
void CatalogConfigurationFetcher::DownloadConfiguration(
    std::int64_t version, const Partitions& partitions, FetchOptions fetch_option, const Snapshot& snapshot,
    client::CancellationContext context,
    std::function<void(CatalogConfigurationResponse, DescriptorsDownload)> callback) {
  using Join = AggregatedResponseHelper<CatalogConfigurationResponse, DescriptorsDownload>;
  auto join = std::make_shared<Join>(std::move(callback));
  // Each download gets a context of its own, both linked to the caller's.
  auto [first, second] = LinkCancellationContext(std::move(context));
  // The slots of the join follow the order of the callback's parameters: the configuration is
  // first and the descriptors are second, whichever arrives earlier.
  DownloadCatalogConfiguration(version, partitions, fetch_option, snapshot, std::move(second),
                               [join](CatalogConfigurationResponse response) { join->SetFirst(std::move(response)); });
  DownloadLayerDescriptors(version, partitions, fetch_option, snapshot, std::move(first),
                           [join](DescriptorsDownload response) { join->SetSecond(std::move(response)); });
}

// Decodes the blob of a version at most once among callers that arrive together. Memory is tried
// first; callers that miss meet in the merger under the version's key, where one run decodes and
// the others take its result. The statistics returned are empty, as a decode causes no traffic.
CatalogConfigurationFetcher::CatalogConfigurationResponse CatalogConfigurationFetcher::DecodeCatalogConfiguration(
    std::int64_t version, const Blob& blob) {
  const Snapshot cached = ReadCache(version);
  if (cached.catalog_configuration) {
    return CatalogConfigurationResponse(cached.catalog_configuration, NetworkStatistics());
  }
  // The task stores what it decoded before the merge of this version ends,
  // so a caller that comes later finds it in memory and decodes nothing.
  auto [config, error] = configuration_merger_.Run(
      MergeKey(version), [this, version, &blob]() -> std::pair<CatalogConfigurationPtr, std::optional<ErrorCode>> {
        // Looked up a second time because a run may have finished between the check above and the
        // start of this one. If two callers both miss and the first one's run is over before the
        // second reaches the merger, the second run finds the stored object here.
        if (auto cached_now = ReadCache(version).catalog_configuration) {
          return {std::move(cached_now), std::nullopt};
        }
        auto created = ::quellan::decoder::CatalogConfiguration::Create(*blob);
        if (!created) {
          TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Decode configuration failed");
          // Nothing is stored on failure, so what memory holds stays as it was and a later request
          // tries the decode again.
          return {nullptr, ErrorCode::kUnknown};
        }
        // The groups, names and layout are worked out before cache_lock_ is taken. Readers can go
        // on with the cached version during the slow part and wait just for the pointer swaps.
        const GroupConfigurations groups = BuildGroups(*created);
        auto names = DeriveLayerNames(groups);
        auto layout = DeriveLayersLayout(groups);
        std::unique_lock<std::shared_mutex> lock(cache_lock_);
        // Replaces whatever version was cached. After version 8 is stored, a request for 7 finds
        // nothing and decodes again, while snapshots of 7 already handed out keep their objects.
        // The four fields must change under one hold of the lock, or a reader could pair the names
        // of one version with the layout of another.
        catalog_configuration_ = created;
        layer_names_ = std::move(names);
        layers_layout_ = std::move(layout);
        configuration_version_ = version;
        return {std::move(created), std::nullopt};
      });
  if (error) {
    return CatalogConfigurationResponse(ApiError(*error, "Decode configuration failed", false), NetworkStatistics());
  }
  return CatalogConfigurationResponse(config, NetworkStatistics());
}

// Works like DecodeCatalogConfiguration, with a merger and a version number of its own, so
// decoding the descriptors neither waits for the configuration nor replaces it.
CatalogConfigurationFetcher::DescriptorsDownload CatalogConfigurationFetcher::DecodeLayerDescriptors(
    std::int64_t version, const Blob& blob) {
  const Snapshot cached = ReadCache(version);
  if (cached.layer_descriptors) {
    return DescriptorsDownload(cached.layer_descriptors, NetworkStatistics());
  }
  auto [descriptors, error] = descriptors_merger_.Run(
      MergeKey(version), [this, version, &blob]() -> std::pair<LayerDescriptorsPtr, std::optional<ErrorCode>> {
        // Repeated inside the run for the same reason as in the configuration decode: an earlier
        // run may have stored the object in the meantime.
        if (auto cached_now = ReadCache(version).layer_descriptors) {
          return {std::move(cached_now), std::nullopt};
        }
        auto created = std::make_shared<::quellan::decoder::LayerDescriptors>();
        // The object is filled while no other thread can see it. It reaches the shared member
        // after Init has succeeded, so readers do not meet a half-built one.
        if (!created->Init(*blob)) {
          TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "Decode descriptors failed");
          return {nullptr, ErrorCode::kUnknown};
        }
        std::unique_lock<std::shared_mutex> lock(cache_lock_);
        layer_descriptors_ = created;
        descriptors_version_ = version;
        return {std::move(created), std::nullopt};
      });
  if (error) {
    return DescriptorsDownload(ApiError(*error, "Decode descriptors failed", false), NetworkStatistics());
  }
  return DescriptorsDownload(descriptors, NetworkStatistics());
}

// Reads memory and starts no download. Either pointer in the result may be null: the descriptors
// or the configuration may belong to another version, or the configuration may have nothing for
// this group. Callers have to test both.
ConfigurationData CatalogConfigurationFetcher::GetCachedLayerGroupConfiguration(std::int64_t version,
                                                                                const std::string& layer_group) const {
  const Snapshot snapshot = ReadCache(version);
  ConfigurationData data;
  if (snapshot.catalog_configuration) {
    data.layer_group_configuration = snapshot.catalog_configuration->GetLayerGroupConfiguration(layer_group);
  }
  data.layer_descriptors = snapshot.layer_descriptors;
  return data;
}

// Goes through the metadata request even when the configuration is decoded already; memory then
// saves the blob download and the decode. A caller that wants to avoid the request as well has to
// look at ReadCache first, as GetLayersLayout does.
void CatalogConfigurationFetcher::GetCatalogConfiguration(FetchOptions fetch_option,
                                                          client::CancellationContext context,
                                                          CatalogConfigurationCallback callback) {
  callback = AnswerIfDropped<CatalogConfigurationResponse>(std::move(callback));
  // Read once and carried through each later step. If SetVersion is called meanwhile, this request
  // still finishes, decodes and caches under the version it began with.
  const std::int64_t version = catalog_.GetVersion();
  // The blob is read with OnlineIfNotFound, except for a cache-only caller,
  // who must not reach the network.
  const FetchOptions blob_option =
      fetch_option == FetchOptions::CacheOnly ? FetchOptions::CacheOnly : FetchOptions::OnlineIfNotFound;
  // The context is passed as a copy because the completion needs it again for the blob.
  FetchMetadata(version, fetch_option, context,
                [this, version, blob_option, context, callback = std::move(callback)](PartitionsResponse response) {
                  if (!response.IsSuccessful()) {
                    LogMetadataFailure(response.GetError());
                    callback(CatalogConfigurationResponse(response.GetError(), response.GetPayload()));
                    return;
                  }
                  // Narrowed to the layer groups entry, the one this call needs. If the metadata
                  // lacks it the list is empty, and DownloadCatalogConfiguration answers with an
                  // error unless memory has the object.
                  Partitions partitions;
                  for (const auto& partition : response.GetResult().GetPartitions()) {
                    if (partition.GetPartition() == kConfigurationPartition) {
                      partitions.GetMutablePartitions().push_back(partition);
                    }
                  }
                  // Memory is read now rather than before the metadata request, so a configuration
                  // decoded by another caller in the meantime is used.
                  DownloadCatalogConfiguration(version, partitions, blob_option, ReadCache(version), context,
                                               callback);
                });
}

// Passes the caller's fetch option on to the blob as it is, where GetCatalogConfiguration replaces
// it. The response type is built without statistics, so those of the download end here.
void CatalogConfigurationFetcher::GetLayerDescriptors(FetchOptions fetch_option, client::CancellationContext context,
                                                      LayerDescriptorsCallback callback) {
  callback = AnswerIfDropped<LayerDescriptorsResponse>(std::move(callback));
  const std::int64_t version = catalog_.GetVersion();
  FetchMetadata(version, fetch_option, context,
                [this, version, fetch_option, context, callback = std::move(callback)](PartitionsResponse response) {
                  if (!response.IsSuccessful()) {
                    LogMetadataFailure(response.GetError());
                    callback(LayerDescriptorsResponse(response.GetError()));
                    return;
                  }
                  DownloadLayerDescriptors(version, response.GetResult(), fetch_option, ReadCache(version), context,
                                           [callback](DescriptorsDownload download) {
                                             if (download.IsSuccessful()) {
                                               callback(LayerDescriptorsResponse(download.GetResult()));
                                             } else {
                                               callback(LayerDescriptorsResponse(download.GetError()));
                                             }
                                           });
                });
}

// Answers with the configuration of one layer group and the descriptors of the same version. If
// both are in memory the callback runs before this method returns, and no request is made.
void CatalogConfigurationFetcher::GetLayerGroupConfiguration(const std::string& layer_group,
                                                             FetchOptions fetch_option,
                                                             client::CancellationContext context,
                                                             ConfigurationDataCallback callback) {
  callback = AnswerIfDropped<ConfigurationDataResponse>(std::move(callback));
  const std::int64_t version = catalog_.GetVersion();
  // Both parts are needed for the short way. A group that a cached configuration does not have
  // leaves its pointer null, so asking for it goes through the metadata request again each time.
  ConfigurationData cached = GetCachedLayerGroupConfiguration(version, layer_group);
  if (cached.layer_group_configuration && cached.layer_descriptors) {
    callback(ConfigurationDataResponse(std::move(cached), NetworkStatistics()));
    return;
  }
  FetchMetadata(
      version, fetch_option, context,
      [this, version, layer_group, fetch_option, context, callback = std::move(callback)](PartitionsResponse response) {
        if (!response.IsSuccessful()) {
          const ApiError& error = response.GetError();
          if (IsCancelled(error)) {
            TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag, "Download metadata cancelled");
          } else {
            TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag,
                             "Download metadata failed, error_code=%u, http_status_code=%i, error='%s'",
                             static_cast<unsigned>(error.GetErrorCode()), error.GetHttpStatus(),
                             error.GetMessage().c_str());
          }
          callback(ConfigurationDataResponse(error, response.GetPayload()));
          return;
        }
        // Copied out of the response, as the completion below outlives it and reports these
        // statistics.
        const NetworkStatistics metadata_statistics = response.GetPayload();
        DownloadConfiguration(
            version, response.GetResult(), fetch_option, ReadCache(version), context,
            [this, version, layer_group, metadata_statistics, callback](CatalogConfigurationResponse configuration,
                                                                        DescriptorsDownload descriptors) {
              // The descriptors are looked at first, so when both downloads fail the caller sees
              // the descriptors' error.
              if (!descriptors.IsSuccessful()) {
                callback(ConfigurationDataResponse(descriptors.GetError(), metadata_statistics));
              } else if (!configuration.IsSuccessful()) {
                callback(ConfigurationDataResponse(configuration.GetError(), metadata_statistics));
              } else {
                // Taken from memory, where the decodes have put the objects, rather than from the
                // two responses. The answer counts as a success even if a pointer in it is null,
                // be it for an unknown group or because a decode of another version has replaced
                // the objects since. Callers must check before use.
                callback(ConfigurationDataResponse(GetCachedLayerGroupConfiguration(version, layer_group),
                                                   metadata_statistics + descriptors.GetPayload()));
              }
            });
      });
}

void CatalogConfigurationFetcher::GetLayersLayout(FetchOptions fetch_option, client::CancellationContext context,
                                                  LayersLayoutCallback callback) {
  // The caller's callback takes its response by const reference, while the one given to
  // AnswerIfDropped takes it by value. The two lambdas convert between these forms.
  callback = [answer = AnswerIfDropped<LayersLayoutResponse>(
                  [callback = std::move(callback)](LayersLayoutResponse response) { callback(response); })](
                 const LayersLayoutResponse& response) { answer(response); };
  const std::int64_t version = catalog_.GetVersion();
  const Snapshot snapshot = ReadCache(version);
  // Unlike GetCatalogConfiguration, this answers from memory before any metadata is asked for.
  if (snapshot.layer_names && snapshot.layers_layout) {
    callback(LayersLayoutResponse(LayersLayoutResult(snapshot.layers_layout, snapshot.layer_names),
                                  NetworkStatistics()));
    return;
  }
  // The configuration is requested for what its decode leaves behind: the names and the layout are
  // stored along with it, and the completion picks them up from memory.
  GetCatalogConfiguration(
      fetch_option, std::move(context), [this, version, callback](CatalogConfigurationResponse response) {
        if (!response.IsSuccessful()) {
          if (IsCancelled(response.GetError())) {
            TESK_LOG_DEBUG(kCatalogConfigurationFetcherLogTag,
                           "GetLayersLayout. Download catalog configuration cancelled");
          } else {
            TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag,
                             "GetLayersLayout. Download catalog configuration failed, error=%s",
                             client::ErrorLogText(response.GetError()).c_str());
          }
          callback(LayersLayoutResponse(response.GetError(), response.GetPayload()));
          return;
        }
        // The response carries the configuration alone, so the derived lists are read back by
        // version. They can be missing despite the success: if this request is for version 5 and a
        // decode of version 6 is stored just before this read, the read for 5 comes back empty and
        // the caller gets an error.
        const Snapshot after = ReadCache(version);
        if (!after.layers_layout || !after.layer_names) {
          TESK_LOG_WARNING(kCatalogConfigurationFetcherLogTag, "GetLayersLayout. Failed to retrieve layers layout.");
          callback(LayersLayoutResponse(UnknownError("Failed to retrieve layers layout"), response.GetPayload()));
          return;
        }
        callback(LayersLayoutResponse(LayersLayoutResult(after.layers_layout, after.layer_names),
                                      response.GetPayload()));
      });
}

// Makes sure that both blobs can be read and decoded, and hands back no objects: the answer is a
// plain success or an error. Callers that need the content ask one of the other methods
// afterwards.
void CatalogConfigurationFetcher::FetchConfiguration(client::CancellationContext context,
                                                     FetchConfigurationCallback callback) {
  callback = AnswerIfDropped<FetchConfigurationResponse>(std::move(callback));
  const std::int64_t version = catalog_.GetVersion();
  FetchMetadata(version, FetchOptions::OnlineIfNotFound, context,
                [this, version, context, callback = std::move(callback)](PartitionsResponse response) {
                  if (!response.IsSuccessful()) {
                    LogMetadataFailure(response.GetError());
                    callback(FetchConfigurationResponse(response.GetError()));
                    return;
                  }
                  // An empty snapshot: both blobs are requested even when the
                  // objects are decoded; the decode then answers from memory.
                  DownloadConfiguration(version, response.GetResult(), FetchOptions::OnlineIfNotFound, Snapshot(),
                                        context,
                                        [callback](CatalogConfigurationResponse configuration,
                                                   DescriptorsDownload descriptors) {
                                          // The same order as in GetLayerGroupConfiguration: with
                                          // two failures, the descriptors' error is the one
                                          // reported.
                                          if (!descriptors.IsSuccessful()) {
                                            callback(FetchConfigurationResponse(descriptors.GetError()));
                                          } else if (!configuration.IsSuccessful()) {
                                            callback(FetchConfigurationResponse(configuration.GetError()));
                                          } else {
                                            callback(FetchConfigurationResponse(client::ApiNoResult()));
                                          }
                                        });
                });
}

// True when both partitions are cached; one alone is not enough, since a layer group's
// configuration is handed out together with the descriptors. This looks at the catalog's cache and
// not at the decoded objects in memory, so it needs no fetcher.
bool IsConfigurationCached(Catalog& catalog) {
  return catalog.IsPartitionCached(kLayer, kDescriptorsPartition) &&
         catalog.IsPartitionCached(kLayer, kConfigurationPartition);
}

}  // namespace tesk::quellan::datastore
