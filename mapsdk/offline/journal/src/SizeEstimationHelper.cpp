/*
 * Estimates the download size of moving the installed map regions to a target catalog version or
 * of adding layer groups to them. EstimateUpdateSize checks the request and splits the layer
 * groups, then callbacks carry the work on: prerequisites, indexes and data slices, patch indexes
 * if there are any, bundle metadata, and finally ComputeUpdateSizes. The steps pass most results
 * on through members that are appended to and not reset, so one object serves one estimate. The
 * callbacks hold a shared reference to the helper, so a shared_ptr must own it. Success and
 * failure both end in Finish, which schedules the answer to the caller.
 */
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/offline/journal/SizeEstimationHelper.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <forward_list>
#include <limits>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/jobs/slices/BuildDataSlices.h"
#include "mapsdk/offline/jobs/slices/MakeDataSliceView.h"
#include "mapsdk/offline/jobs/slices/RegionsProgress.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/SelectRequestedRegions.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kSizeEstimationHelperLogTag = "SizeEstimationHelper";
constexpr std::uint32_t kDeliveryPriority = 500;
// The target catalog has no handle of its own: its entries and slices use
// a handle with all bits set.
constexpr std::size_t kNoCatalogHandle = std::numeric_limits<std::size_t>::max();

std::string List(const std::vector<std::string>& names) { return "[" + JoinForLog(names) + "]"; }

// A partition name is the bundle root's id in decimal, and nothing else.
std::optional<std::int64_t> ParseBundleId(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [parsed_to, error] = std::from_chars(text.data(), end, value);
  // All three tests matter. "12a" parses to 12 without an error but stops before the end, and a
  // number too big for 64 bits sets the error, so neither passes for an id.
  if (text.empty() || error != std::errc() || parsed_to != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

SizeEstimationHelper::SizeEstimationHelper(CatalogManager* catalog_manager, const DataStoreServerSettings& settings,
                                           std::shared_ptr<AbstractCacheHelper> cache_helper)
    : catalog_manager_(catalog_manager),
      task_scheduler_(settings.task_scheduler),
      cache_helper_(std::move(cache_helper)),
      pending_requests_(std::make_shared<client::PendingRequests>()) {}

SizeEstimationHelper::~SizeEstimationHelper() {
  // The last reference may go inside the chain's own answer task, which a
  // waiting cancel would wait for.
  pending_contexts_.CancelAllNoWait();
  pending_requests_->CancelAll();
}

// Waits for running work, so it must not be called from the helper's own tasks. The chain goes
// first because a cancelled step can still reach Finish, which hands a new delivery to
// pending_requests_.
void SizeEstimationHelper::CancelAll() {
  pending_contexts_.CancelAllAndWait();
  pending_requests_->CancelAllAndWait();
}

// The prefix holds this object's address, so lines of estimates that run side by side can be told
// apart. Callers build the text before the level is checked, so a disabled level saves just the
// assembly of the line.
void SizeEstimationHelper::Log(logging::Level level, bool prefixed, const std::string& text) const {
  if (!logging::Log::IsEnabled(level, kSizeEstimationHelperLogTag)) {
    return;
  }
  std::ostringstream line;
  if (prefixed) {
    line << "EstimateUpdateSize(";
    PrintLogArgument(line, this);
    line << ") ";
  }
  line << text;
  logging::Log::LogMessage(level, kSizeEstimationHelperLogTag, line.str());
}

// Starts with a comma so that it can be appended straight to a message: handle 7 without an error
// gives ", catalog_handle_=7".
std::string SizeEstimationHelper::HandlePair(std::optional<Error> error) const {
  std::string pairs = ", catalog_handle_=" + std::to_string(catalog_handle_);
  if (error) {
    pairs += ", error=" + ErrorToString(*error);
  }
  return pairs;
}

// Ends the estimate but not the calling function: the caller has to return right after it, or the
// chain would go on and answer a second time.
void SizeEstimationHelper::Fail(bool prefixed, const std::string& text, Error error) {
  Log(logging::Level::kWarning, prefixed, text + HandlePair(error));
  Finish(error);
}

void SizeEstimationHelper::EstimateUpdateSize(CatalogHandle catalog_handle,
                                              std::shared_ptr<MapRegionsCommonJournal> journal,
                                              const EstimatedUpdateSizeRequest& request, Callback callback,
                                              client::CancellationContext context) {
  // These members are set before the first check because the refusals below already need them:
  // Finish takes callback_, and the log lines take catalog_handle_.
  callback_ = std::move(callback);
  catalog_handle_ = catalog_handle;
  requested_version_ = request.version;
  requested_layer_groups_ = request.layer_groups;
  Log(logging::Level::kInfo, true,
      "Started" + HandlePair() + ", request=[version=" +
          (requested_version_ ? std::to_string(*requested_version_) : std::string("<none>")) +
          ", layer_groups=" + List(requested_layer_groups_) + "]");

  if (!cache_helper_) {
    Log(logging::Level::kWarning, true, "No cache helper");
    Finish(Error::kPreconditionFailed);
    return;
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_->GetCatalog(catalog_handle_);
  if (!catalog) {
    Log(logging::Level::kWarning, true, "Catalog not found, abort" + HandlePair());
    Finish(Error::kPreconditionFailed);
    return;
  }
  std::int64_t target_version = 0;
  // A version in the request is taken as it is. Without one the catalog manager is asked, and if
  // that fails the caller gets the manager's own error instead of kPreconditionFailed.
  if (requested_version_) {
    target_version = *requested_version_;
  } else {
    const CatalogManager::VersionResponse latest = catalog_manager_->GetLatestVersion(catalog_handle_);
    if (!latest.IsSuccessful()) {
      Log(logging::Level::kWarning, true, "Failed to get latest version, abort" + HandlePair());
      Finish(latest.GetError());
      return;
    }
    target_version = latest.GetResult();
  }
  base_version_ = catalog->GetVersion();
  const std::string versions =
      ", target_version=" + std::to_string(target_version) + ", base_version_=" + std::to_string(base_version_);
  // Going back to an older version is refused. Staying at the same version makes sense just for
  // adding layer groups, so the next check wants some named. With base 180, target 179 fails here,
  // 180 without groups fails below, and 180 with a group goes on.
  if (target_version < base_version_) {
    Log(logging::Level::kWarning, true, "Invalid target version, abort" + HandlePair() + versions);
    Finish(Error::kPreconditionFailed);
    return;
  }
  if (target_version == base_version_ && requested_layer_groups_.empty()) {
    Log(logging::Level::kWarning, true, "Expected layer groups in request, abort" + HandlePair() + versions);
    Finish(Error::kPreconditionFailed);
    return;
  }

  const std::string vkn = catalog->GetVkn().ToString();
  // A null journal leaves installed_regions_ empty, so the check below refuses it. LoadIndexes
  // relies on this when it dereferences chain.journal without a test of its own.
  if (journal) {
    installed_regions_ = journal->Read([&vkn](const journal::CommonJournal& common) {
      return JournalAlgorithmsQuery(common, vkn).GetRegionSizes({}, true);
    });
  }
  if (installed_regions_.empty()) {
    Log(logging::Level::kWarning, true, "No installed regions found" + HandlePair());
    Finish(Error::kPreconditionFailed);
    return;
  }

  // The union over the installed regions: a group counts as installed as soon as one region has
  // it.
  std::set<std::string> installed;
  for (const RegionSizeRecord& region : installed_regions_) {
    installed.insert(region.layer_groups.begin(), region.layer_groups.end());
  }
  const std::set<std::string> requested(requested_layer_groups_.begin(), requested_layer_groups_.end());
  // A requested group that no installed region has is new. With "a" installed and "a" and "b"
  // requested, "b" lands here. At an unchanged version "b" is then the whole work, since the block
  // below is skipped.
  for (const std::string& name : requested_layer_groups_) {
    if (installed.count(name) == 0) {
      new_layer_groups_.push_back(name);
    }
  }
  if (target_version != base_version_) {
    for (const std::string& name : installed) {
      if (requested.count(name) != 0) {
        update_layer_groups_.push_back(name);
      }
    }
  }
  if (update_layer_groups_.empty() && new_layer_groups_.empty()) {
    Log(logging::Level::kWarning, true, "No layer groups to update" + HandlePair());
    Finish(Error::kPreconditionFailed);
    return;
  }
  Log(logging::Level::kInfo, false,
      "Layer groups, update_layer_groups_=" + List(update_layer_groups_) +
          ", new_layer_groups_=" + List(new_layer_groups_));
  // The joined list drives the prefetch, the indexes, the slices and the metadata. The two source
  // lists are kept as well, because ComputeUpdateSizes takes updated and new groups separately.
  layer_groups_ = update_layer_groups_;
  layer_groups_.insert(layer_groups_.end(), new_layer_groups_.begin(), new_layer_groups_.end());

  // The target catalog takes over the installed catalog's settings, with the version alone
  // replaced in a local copy. It is created through the cache helper and not through the catalog
  // manager, and DeliverResult releases it.
  CatalogSettings settings = catalog->GetSettings();
  settings.version = target_version;
  target_catalog_ = cache_helper_->CreateCatalog(catalog->GetVkn().ToCatalogVKNString(), settings);
  if (!target_catalog_) {
    Log(logging::Level::kWarning, true,
        "Failed to create target catalog" + HandlePair() + ", target_version=" + std::to_string(target_version));
    Finish(Error::kPreconditionFailed);
    return;
  }

  // The context is copied into the chain because the original is moved into Add below. The chain
  // carries what later steps need but the members do not hold.
  Chain chain{context, std::move(journal), settings};
  auto execute = [self = shared_from_this()](client::CancellationContext request_context,
                                             std::function<void(loader::Loader::Response)> completion) {
    // One catalog is passed in, which is why OnPrerequisites looks at the first record alone.
    loader::PrefetchMapRegionsData({{kNoCatalogHandle, self->target_catalog_}}, self->layer_groups_,
                                   std::move(request_context),
                                   [completion = std::move(completion)](const loader::Loader::Response& answer) {
                                     completion(answer);
                                   });
  };
  // A closed registry answers kRequestCancelled at once, without starting
  // the loader.
  pending_contexts_.Add(std::move(context), std::move(execute),
                        [self = shared_from_this(), chain = std::move(chain)](loader::Loader::Response answer) {
                          self->OnPrerequisites(answer, chain);
                        });
}

// A successful answer is not enough to go on, because the indexes, the configuration and the map
// package data each carry an outcome of their own. A part that is absent gives
// kPreconditionFailed, while a part that failed passes on its own error, converted to a data store
// error.
void SizeEstimationHelper::OnPrerequisites(const loader::Loader::Response& answer, Chain chain) {
  if (!answer.IsSuccessful()) {
    Fail(false, "Failed to prefetch prerequisites", answer.GetError());
    return;
  }
  const std::vector<loader::DataStructureType>& records = answer.GetResult();
  // The emptiness test has to come first, since front() on an empty vector is undefined. The
  // pointer tests guard the dereferences below.
  if (records.empty() || !records.front().indexes_prefetch || !records.front().configuration_prefetch ||
      !records.front().map_packages_data) {
    Fail(false, "Failed to get prerequisites", Error::kPreconditionFailed);
    return;
  }
  const loader::DataStructureType& record = records.front();
  if (!record.indexes_prefetch->IsSuccessful()) {
    Fail(false, "Failed to prefetch indexes", ToDataStoreError(record.indexes_prefetch->GetError().GetErrorCode()));
    return;
  }
  if (!record.configuration_prefetch->IsSuccessful()) {
    Fail(false, "Failed to prefetch configuration",
         ToDataStoreError(record.configuration_prefetch->GetError().GetErrorCode()));
    return;
  }
  if (!record.map_packages_data->IsSuccessful()) {
    Fail(false, "Failed to prefetch map package data",
         ToDataStoreError(record.map_packages_data->GetError().GetErrorCode()));
    return;
  }
  LoadIndexes(std::move(chain));
}

// Reads the indexes from the cache, so it has to run after the prefetch has succeeded. The slices
// are built next because they need indexes_, and the metadata requests later need the slices.
void SizeEstimationHelper::LoadIndexes(Chain chain) {
  auto indexes = target_catalog_->GetIndexesFromCache(layer_groups_);
  if (!indexes.IsSuccessful()) {
    Fail(true, "Failed to get indexes", indexes.GetError());
    return;
  }
  indexes_ = indexes.MoveResult();
  const Error prepared = PrepareDataSlices(*chain.journal);
  if (prepared != Error::kNone) {
    // Finish and not Fail, since PrepareDataSlices has already logged the reason.
    Finish(prepared);
    return;
  }
  // One context for each request that may still follow: setting up patching, fetching the patch
  // indexes and fetching the metadata.
  auto [patching_context, patch_indexes_context, metadata_context] = LinkCancellationContext<3>(chain.context);
  // Without a patch catalog both patch requests are skipped and the chain goes on with an empty
  // map, with which changed bundles count at their full compressed size.
  if (!chain.target_settings.patch_catalog) {
    OnPatchIndexes(PatchIndexesResponse(PatchIndexMap{}), std::move(metadata_context));
    return;
  }
  target_catalog_->InitializePatching(
      base_version_, std::move(patching_context),
      [self = shared_from_this(), patch_indexes = patch_indexes_context,
       metadata = metadata_context](UlvoCatalog::PatchReadyResponse answer) {
        self->OnPatchingInitialized(std::move(answer), patch_indexes, metadata);
      },
      true);
}

// Turns the installed regions into the data slices whose metadata is requested later. It returns
// the error instead of finishing, so the caller must end the chain on anything but kNone.
Error SizeEstimationHelper::PrepareDataSlices(MapRegionsCommonJournal& journal) {
  const UlvoCatalog::MapPackageResponse map_packages = target_catalog_->GetMapPackageConfiguration();
  // A successful answer may still hold no configuration, which is reported as kInvalidData.
  // GetError is read just when the call has failed.
  if (!map_packages.IsSuccessful() || !map_packages.GetResult()) {
    const Error error = map_packages.IsSuccessful() ? Error::kInvalidData : map_packages.GetError();
    Log(logging::Level::kWarning, true, "Failed to get map package configuration" + HandlePair(error));
    return error;
  }
  // A copy: virtual regions are added in place.
  auto configuration = std::make_shared<MapRegionsHelper::Configuration>(*map_packages.GetResult());
  std::vector<std::uint64_t> installed_ids;
  installed_ids.reserve(installed_regions_.size());
  for (const RegionSizeRecord& region : installed_regions_) {
    installed_ids.push_back(region.id);
    // Virtual regions are made from tiles recorded in the journal, so they are added to the
    // configuration from there. This has to happen before SelectRequestedRegions looks up the
    // installed ids in it.
    if (IsVirtualRegionId(region.id)) {
      MapRegionsHelper::ExtendMapPackageConfiguration(configuration, region.id, journal.GetRegionTiles(region.id));
    }
  }
  const std::vector<std::uint64_t> selected = SelectRequestedRegions(*configuration, installed_ids, {});

  const UlvoCatalog::CatalogConfigurationSyncResponse catalog_configuration =
      target_catalog_->GetCatalogConfigurationSync();
  if (!catalog_configuration.IsSuccessful()) {
    Log(logging::Level::kWarning, true,
        "Failed to get catalog configuration" + HandlePair(catalog_configuration.GetError()));
    return catalog_configuration.GetError();
  }
  // BuildDataSlices wants a place to record progress. An estimate has no use for it, so it is
  // dropped on return.
  RegionsProgress scratch;
  // The slices are filed under kNoCatalogHandle, and RequestMetadata must use the same handle to
  // find them again.
  BuildDataSlices(scratch, kNoCatalogHandle, indexes_, configuration, catalog_configuration.GetResult(), selected,
                  layer_groups_, -1, slices_);
  return Error::kNone;
}

void SizeEstimationHelper::OnPatchingInitialized(UlvoCatalog::PatchReadyResponse answer,
                                                 client::CancellationContext patch_indexes_context,
                                                 client::CancellationContext metadata_context) {
  if (!answer.IsSuccessful()) {
    Fail(true, "Failed to initialize patching", answer.GetError());
    return;
  }
  // A false result is not a failure: there are no patches to use, so the estimate goes on with
  // full bundle sizes. An error, in contrast, ends it above.
  if (!answer.GetResult()) {
    OnPatchIndexes(PatchIndexesResponse(PatchIndexMap{}), std::move(metadata_context));
    return;
  }
  target_catalog_->GetPatchIndexes(
      layer_groups_, std::move(patch_indexes_context),
      [self = shared_from_this(), metadata_context](PatchIndexesResponse patch_indexes) {
        self->OnPatchIndexes(std::move(patch_indexes), metadata_context);
      });
}

// Three paths meet here: no patch catalog, patching not ready, and a real answer with patch
// indexes. The first two pass an empty map as a success.
void SizeEstimationHelper::OnPatchIndexes(PatchIndexesResponse answer, client::CancellationContext metadata_context) {
  if (!answer.IsSuccessful()) {
    Fail(true, "Failed to get patch indexes", ToDataStoreError(answer.GetError().GetErrorCode()));
    return;
  }
  RequestMetadata(answer.MoveResult(), std::move(metadata_context));
}

void SizeEstimationHelper::RequestMetadata(PatchIndexMap patch_indexes,
                                           client::CancellationContext metadata_context) {
  auto requests = std::make_shared<std::forward_list<UlvoCatalog::CatalogLayerMetadataRequest>>();
  // push_front puts the requests in reverse order of layer_groups_. That does no harm, because
  // OnMetadata files the results by the group name they carry.
  for (const std::string& layer_group : layer_groups_) {
    requests->push_front(UlvoCatalog::CatalogLayerMetadataRequest{
        layer_group, UlvoCatalog::LayerMetadataType::kBundle,
        MakeDataSliceView(slices_, kNoCatalogHandle, layer_group)});
  }
  target_catalog_->PrefetchLayerMetadata(
      std::move(metadata_context), std::move(requests),
      [self = shared_from_this(), patch_indexes = std::move(patch_indexes)](UlvoCatalog::LayerMetadataResponse answer) {
        self->OnMetadata(answer, patch_indexes);
      });
}

void SizeEstimationHelper::OnMetadata(const UlvoCatalog::LayerMetadataResponse& answer,
                                      const PatchIndexMap& patch_indexes) {
  if (!answer.IsSuccessful()) {
    Fail(true, "Failed to get metadata", ToDataStoreError(answer.GetError().GetErrorCode()));
    return;
  }
  ChangedBundleIds changed;
  for (const UlvoCatalog::CatalogLayerMetadataResult& result : answer.GetPayload()) {
    // The entry is created even if no partition turns out to be newer, so a group with nothing
    // changed ends up with an empty list.
    std::vector<std::uint64_t>& ids = changed[result.layer_group];
    for (const PartitionRecord& partition : result.partitions) {
      // A partition at or below the installed version has not changed since. With base 180,
      // partitions at 178 and 180 are skipped and one at 181 is counted.
      if (static_cast<std::int64_t>(partition.GetVersion()) <= base_version_) {
        continue;
      }
      const std::optional<std::int64_t> id = ParseBundleId(partition.GetPartition());
      if (!id) {
        // One unreadable name fails the whole estimate, since leaving the bundle out would make
        // the size too small without a sign of it.
        Fail(true, "Failed to get metadata", Error::kInvalidData);
        return;
      }
      ids.push_back(static_cast<std::uint64_t>(*id));
    }
  }
  for (auto& [layer_group, ids] : changed) {
    // The ids come in the order of the partitions, so each list is sorted before it is handed
    // over.
    std::sort(ids.begin(), ids.end());
  }
  Finish(ComputeUpdateSizes(update_layer_groups_, new_layer_groups_, indexes_, patch_indexes, changed,
                            installed_regions_));
}

void SizeEstimationHelper::Finish(Response answer) {
  // A delivery that throws before it reaches the callback answers the
  // failure instead; one whose callback threw has answered already.
  auto delivering = std::make_shared<std::atomic<bool>>(false);
  // Stays empty if the caller gave no callback. Wrapping an empty one would make a function that
  // passes the test in DeliverResult and then throws when called.
  Callback delivered;
  if (callback_) {
    delivered = [callback = callback_, delivering](Response response) {
      // Set before the call, not after it: if the callback itself throws, the failure handler
      // below must already see that the caller was answered. The flag is shared because both
      // lambdas outlive this function.
      delivering->store(true);
      callback(std::move(response));
    };
  }
  ScheduleAnsweringTask(
      task_scheduler_, pending_requests_,
      [self = shared_from_this(), answer = std::move(answer), callback = std::move(delivered)]() {
        self->DeliverResult(answer, callback);
      },
      [callback = callback_, delivering](Error /*kUnknown*/, const std::string& cause) {
        if (callback && !delivering->load()) {
          callback(MakeThrownResponse<Response>(cause));
        }
      },
      kDeliveryPriority);
}

void SizeEstimationHelper::DeliverResult(Response answer, const Callback& callback) {
  // The catalog is released before the callback runs, for failures as well as for successes.
  // Requests refused early come here without a target catalog or a cache helper, hence the test.
  if (target_catalog_ && cache_helper_) {
    cache_helper_->ReleaseCatalog(target_catalog_);
  }
  if (answer.IsSuccessful()) {
    Log(logging::Level::kInfo, true, "Finished successfully" + HandlePair());
  } else {
    Log(logging::Level::kWarning, true, "Finished with error" + HandlePair(answer.GetError()));
  }
  if (callback) {
    callback(std::move(answer));
  }
}

}  // namespace tesk::quellan::datastore
