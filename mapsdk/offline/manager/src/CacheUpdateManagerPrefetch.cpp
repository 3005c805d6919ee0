#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/VirtualRegionId.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/FinishedJobCleanup.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "mapsdk/offline/manager/src/OwedAnswer.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

constexpr char kPrefetchRegions[] = "PrefetchMapRegions";
constexpr char kPrefetchArea[] = "PrefetchMapArea";

/// Set while PrefetchMapArea hands its region request on: a refusal of that
/// request, on this thread, marks it here, so the area call can forget the
/// virtual region it registered for nothing.
thread_local bool* area_request_refused = nullptr;

class AreaRefusalScope {
 public:
  explicit AreaRefusalScope(bool& refused) : previous_(area_request_refused) { area_request_refused = &refused; }
  ~AreaRefusalScope() { area_request_refused = previous_; }
  AreaRefusalScope(const AreaRefusalScope&) = delete;
  AreaRefusalScope& operator=(const AreaRefusalScope&) = delete;

 private:
  bool* previous_;
};

void NormalizePrefetchRequest(MapRegionsPrefetchRequest& request) {
  std::sort(request.region_ids.begin(), request.region_ids.end());
  request.region_ids.erase(std::unique(request.region_ids.begin(), request.region_ids.end()),
                           request.region_ids.end());
  std::sort(request.layer_groups.begin(), request.layer_groups.end());
  request.layer_groups.erase(std::unique(request.layer_groups.begin(), request.layer_groups.end()),
                             request.layer_groups.end());
}

/// Whether some requested region is not installed with every requested
/// layer group yet.
bool HasRegionsToPrefetch(const MapRegionsPrefetchRequest& request, const std::vector<MapRegionStatus>& statuses) {
  if (request.region_ids.empty()) {
    return false;
  }
  for (const std::uint64_t id : request.region_ids) {
    const auto status = std::find_if(statuses.begin(), statuses.end(),
                                     [id](const MapRegionStatus& record) { return record.id == id; });
    if (status == statuses.end() || status->status != RegionStatus::kInstalled) {
      return true;
    }
    for (const std::string& group : request.layer_groups) {
      if (std::find(status->layer_groups.begin(), status->layer_groups.end(), group) == status->layer_groups.end()) {
        return true;
      }
    }
  }
  return false;
}

/// The current version of a linked catalog: that of the highest added
/// catalog of the name.
std::optional<std::int64_t> ResolveLinkedCatalogVersion(CatalogManager& catalogs, const std::string& vkn) {
  const std::optional<CatalogHandle> handle = catalogs.FindCatalog(vkn, std::nullopt, false);
  const std::shared_ptr<Catalog> catalog = handle ? catalogs.GetCatalog(*handle) : nullptr;
  if (!catalog || catalog->GetVersion() == -1) {
    TESK_LOG_WARNING(kLogTag, "Failed to resolve linked catalog version, linked_catalog_vkn=%s", vkn.c_str());
    return std::nullopt;
  }
  return catalog->GetVersion();
}

/// The master, its journal dependencies, then its linked catalogs not
/// listed yet, each with its version.
std::optional<std::vector<CatalogIdentity>> ResolvePrefetchCatalogs(const std::string& master_vkn,
                                                                    std::int64_t master_version,
                                                                    const journal::CommonJournal& journal,
                                                                    CatalogManager& catalogs,
                                                                    const CacheUpdateManager::LinkedCatalogs& linked) {
  std::vector<CatalogIdentity> list{{master_vkn, master_version}};
  for (const journal::CatalogEntry& entry : journal.catalogs) {
    if (entry.vkn == master_vkn && entry.version == master_version) {
      for (const journal::DependencyEntry& dependency : entry.dependencies) {
        list.push_back({dependency.vkn, dependency.version});
      }
      break;
    }
  }
  for (const auto& [vkn, type] : linked) {
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&name = vkn](const CatalogIdentity& identity) { return identity.vkn == name; });
    if (listed) {
      continue;
    }
    const std::optional<std::int64_t> version = ResolveLinkedCatalogVersion(catalogs, vkn);
    if (!version) {
      return std::nullopt;
    }
    list.push_back({vkn, *version});
  }
  return list;
}

/// Appends `id` and the ids below it in the configuration (breadth first;
/// a cycle of parent links ends) when the configuration has the region.
void AddRegionWithDescendants(const MapRegionsHelper::Configuration& configuration, std::uint64_t id,
                              std::vector<std::uint64_t>& output) {
  const auto& regions = configuration.regions();
  const auto has = [&regions](std::uint64_t wanted) {
    return std::any_of(regions.begin(), regions.end(), [wanted](const auto& region) { return region.id() == wanted; });
  };
  if (!has(id)) {
    return;
  }
  std::set<std::uint64_t> visited;
  std::vector<std::uint64_t> frontier{id};
  while (!frontier.empty()) {
    std::vector<std::uint64_t> next;
    for (const std::uint64_t current : frontier) {
      if (!visited.insert(current).second) {
        continue;
      }
      if (has(current)) {
        output.push_back(current);
      }
      for (const auto& region : regions) {
        if (region.parent_id() == current) {
          next.push_back(region.id());
        }
      }
    }
    frontier = std::move(next);
  }
}

/// The virtual ids of `ids` and the real ones with their descendants in
/// every content, ascending without repeats.
std::vector<std::uint64_t> ExpandRegionIds(const std::vector<std::uint64_t>& ids,
                                           const std::vector<MapRegionsHelper::MapRegionsData>& contents) {
  std::vector<std::uint64_t> expanded;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(expanded), IsVirtualRegionId);
  for (const MapRegionsHelper::MapRegionsData& content : contents) {
    if (!content.map_package_configuration) {
      continue;
    }
    for (const std::uint64_t id : ids) {
      AddRegionWithDescendants(*content.map_package_configuration, id, expanded);
    }
  }
  std::sort(expanded.begin(), expanded.end());
  expanded.erase(std::unique(expanded.begin(), expanded.end()), expanded.end());
  return expanded;
}

}  // namespace

/// What the queued prefetch task carries to the job's start.
struct CacheUpdateManager::PrefetchTaskRecord {
  PrefetchStatusCallback status_callback;
  CatalogHandle catalog_handle = 0;
  std::shared_ptr<CachePrefetchJob> job;
  std::vector<CachePrefetchJob::LinkedCatalog> catalogs;
  /// Completes the registered request; set once it is registered.
  PrefetchCallback finish;
  /// A copy of the normalised request, for the job's end.
  MapRegionsPrefetchRequest request;
};

CacheUpdateContext CacheUpdateManager::PrefetchMapRegions(CatalogHandle catalog_handle,
                                                          MapRegionsPrefetchRequest request, PrefetchCallback callback,
                                                          PrefetchStatusCallback status_callback) try {
  const RequestTagScope scope(kPrefetchRegions);
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kPrefetchMapRegions)) {
    return CompletePrefetchWithError(kPrefetchRegions, catalog_handle, *refusal, callback);
  }
  const auto refuse = [this, catalog_handle, &callback](Error error) {
    return CompletePrefetchWithError(kPrefetchRegions, catalog_handle, error, callback);
  };
  if (!online_.load()) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: offline, catalog_handle=%zu", LogHandle(catalog_handle));
    return refuse(Error::kOffline);
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_.GetCatalog(catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: handle is not valid, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return refuse(Error::kUnknownCatalogHandle);
  }
  NormalizePrefetchRequest(request);
  if (request.region_ids.empty()) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: requested regions list is empty, catalog_handle=%zu, error=%s",
                     LogHandle(catalog_handle), ErrorToString(Error::kInvalidArgument).c_str());
    return refuse(Error::kInvalidArgument);
  }
  if (request.layer_groups.empty()) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: requested layers list is empty, catalog_handle=%zu, error=%s",
                     LogHandle(catalog_handle), ErrorToString(Error::kInvalidArgument).c_str());
    return refuse(Error::kInvalidArgument);
  }

  std::unique_lock prefetch_lock(prefetch_mutex_);
  const std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  const std::optional<LinkedCatalogs> linked = FindLinkedCatalogs(vkn, CatalogLinkInternalType::kIndirect);
  if (!linked) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: catalog is not master, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return refuse(Error::kBadRequest);
  }
  const std::shared_ptr<MapRegionsCommonJournal> journal = GetJournal();
  const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs();
  if (!journal || !jobs) {
    // Torn down by a repair or clear between the guard and here.
    return refuse(Error::kPreconditionFailed);
  }
  bool valid = false;
  std::optional<std::vector<CatalogIdentity>> identities;
  std::vector<MapRegionStatus> statuses;
  journal->Read([&](const journal::CommonJournal& stored) {
    const JournalAlgorithmsQuery query(stored, vkn);
    valid = query.IsConfigurationValid(version, *linked);
    if (valid) {
      identities = ResolvePrefetchCatalogs(vkn, version, stored, catalog_manager_, *linked);
      statuses = query.GetRegionStatuses(*linked, true);
    }
    return 0;
  });
  if (!valid) {
    TESK_LOG_WARNING(kLogTag,
                     "PrefetchMapRegions: journal configuration do not match linked catalogs configuration, "
                     "catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return refuse(Error::kBadRequest);
  }
  if (!identities) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: failed to init linked catalogs, some catalogs are missing, error=%s",
                     ErrorToString(Error::kPreconditionFailed).c_str());
    return refuse(Error::kPreconditionFailed);
  }
  if (!HasRegionsToPrefetch(request, statuses)) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: all requested regions already installed, catalog=%s, regions=[%s], "
                     "error=%s",
                     vkn.c_str(), JoinForLog(request.region_ids).c_str(), ErrorToString(Error::kDuplicate).c_str());
    return refuse(Error::kDuplicate);
  }
  const std::optional<std::vector<CatalogHandleEntry>> resolved = catalog_manager_.FindCatalogHandles(*identities);
  if (!resolved) {
    TESK_LOG_ERROR(kLogTag, "PrefetchMapRegions: failed to resolve linked catalogs, some catalogs are missing, error=%s",
                   ErrorToString(Error::kPreconditionFailed).c_str());
    return refuse(Error::kPreconditionFailed);
  }
  if (HasPrefetchConflict(*resolved, request, jobs->GetPrefetchRegionIds(catalog_handle))) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: prefetch conflict, error=%s",
                     ErrorToString(Error::kPreconditionFailed).c_str());
    return refuse(Error::kPreconditionFailed);
  }
  // The record is made before the job: from the job's admission on nothing
  // may throw until SchedulePrefetchTask owns the answer, or the catalog
  // would stay held by a job that never runs.
  auto record = std::make_shared<PrefetchTaskRecord>();
  // The job goes on after each report of its progress.
  record->status_callback = OwedDeliveries::WhileOwing(std::move(status_callback));
  record->catalog_handle = catalog_handle;
  for (const CatalogHandleEntry& entry : *resolved) {
    record->catalogs.push_back({entry.vkn, entry.version, static_cast<std::size_t>(entry.handle)});
  }
  record->request = request;
  const std::shared_ptr<CachePrefetchJob> job = jobs->CreatePrefetchJob(catalog_handle, request);
  if (!job) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapRegions: could not create prefetch job, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return refuse(Error::kNotReady);
  }
  record->job = job;
  // The job is in the registry, so later conflict tests see it. The request
  // is registered without the lock: when the manager is shutting down its
  // callback runs right here, and a callback that prefetches again must not
  // find the lock taken.
  prefetch_lock.unlock();
  SchedulePrefetchTask(record, std::move(callback));
  return JobContextOrNone(kPrefetchRegions, [&job] {
    return operation_frame::MakeJobContext(
        job, [](CachePrefetchJob& held, bool optimize) { held.Pause(true, optimize, Error::kNone); },
        [](CachePrefetchJob& held) { held.Resume(true); });
  });
} catch (...) {
  // Only a step before the job was made throws here: nothing answered, so
  // the call does (a callback handed on already is left to its new owner).
  // No job holds the area's region: an area request forgets it.
  if (area_request_refused != nullptr) {
    *area_request_refused = true;
  }
  AnswerBrokenSetUp(kPrefetchRegions, std::shared_ptr<OwedAnswer<PrefetchResponse>>(), callback, [] {});
  return CacheUpdateContext();
}

bool CacheUpdateManager::HasPrefetchConflict(const std::vector<CatalogHandleEntry>& catalogs,
                                             const MapRegionsPrefetchRequest& request,
                                             const std::vector<std::uint64_t>& running_ids) {
  std::vector<MapRegionsData> contents;
  const bool only_virtual = std::all_of(request.region_ids.begin(), request.region_ids.end(), IsVirtualRegionId);
  if (!only_virtual) {
    map_regions_data_->Locked([&catalogs, &contents](std::map<CatalogHandle, MapRegionsData>& cache) {
      for (const auto& [handle, data] : cache) {
        const bool resolved = std::any_of(catalogs.begin(), catalogs.end(),
                                          [handle = handle](const CatalogHandleEntry& entry) {
                                            return entry.handle == handle;
                                          });
        if (resolved) {
          contents.push_back(data);
        }
      }
    });
    if (contents.size() != catalogs.size()) {
      TESK_LOG_ERROR(kLogTag,
                     "PrefetchMapRegions: failed to resolve linked catalogs map content, GetMapRegions must be called");
      return true;
    }
  }
  const std::vector<std::uint64_t> running = ExpandRegionIds(running_ids, contents);
  const std::vector<std::uint64_t> requested = ExpandRegionIds(request.region_ids, contents);
  auto a = running.begin();
  auto b = requested.begin();
  while (a != running.end() && b != requested.end()) {
    if (*a == *b) {
      return true;
    }
    if (*a < *b) {
      ++a;
    } else {
      ++b;
    }
  }
  return false;
}

void CacheUpdateManager::SchedulePrefetchTask(const std::shared_ptr<PrefetchTaskRecord>& record,
                                              PrefetchCallback callback) {
  const CatalogHandle handle = record->catalog_handle;
  const std::shared_ptr<CachePrefetchJob> job = record->job;
  const auto forget_job = [this, handle, job] {
    if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = GetJobs()) {
      jobs->RemovePrefetchJob(handle, job);
    }
  };
  std::shared_ptr<OwedAnswer<PrefetchResponse>> owed;
  try {
    owed = std::make_shared<OwedAnswer<PrefetchResponse>>(std::move(callback));
    // The request's callback record: the job's end goes through
    // ProcessPrefetchResponse, whose last step drops the job from the
    // registry and then answers the caller.
    std::optional<PrefetchCallback> finish = RegisterJobRequest<PrefetchResponse>(
        pending_contexts_, job, owed, forget_job,
        [this, handle, request = record->request, job](PrefetchResponse response, PrefetchCallback completion) {
          ProcessPrefetchResponse(handle, request, std::move(response), job, std::move(completion));
        },
        "ProcessPrefetchResponse");
    if (!finish) {
      return;  // shutting down: the cancel path has answered already
    }
    record->finish = std::move(*finish);
  } catch (...) {
    AnswerBrokenSetUp(kPrefetchRegions, owed, callback, forget_job);
    return;
  }
  // Never throws: a task that cannot be queued answers kUnknown through
  // the failure path, once.
  ScheduleAnsweringTask(
      scheduler_, pending_requests_,
      [this, record](TaskOutcome outcome) { StartPrefetchTask(record, !outcome.IsSuccessful()); },
      [record](Error /*kUnknown*/, const std::string& cause) {
        record->finish(MakeThrownResponse<PrefetchResponse>(cause));
      },
      record->request.priority);
}

void CacheUpdateManager::StartPrefetchTask(const std::shared_ptr<PrefetchTaskRecord>& record, bool cancelled) {
  if (cancelled) {
    TESK_LOG_WARNING(kLogTag, "StartPrefetchTask: job is cancelled, catalog_handle=%zu",
                     LogHandle(record->catalog_handle));
    record->finish(Error::kRequestCancelled);
    return;
  }
  record->job->PrefetchTask(record->finish, record->status_callback, GetJournal(), record->catalogs);
}

CacheUpdateContext CacheUpdateManager::CompletePrefetchWithError(const char* operation, CatalogHandle catalog_handle,
                                                                 Error error, PrefetchCallback& callback) noexcept {
  if (area_request_refused != nullptr) {
    *area_request_refused = true;
  }
  // The callback moves only into the shared holder, which takes it whole or
  // leaves it here: until the delivery is queued it stays within reach.
  std::shared_ptr<OwedAnswer<PrefetchResponse>> owed;
  try {
    owed = std::make_shared<OwedAnswer<PrefetchResponse>>(std::move(callback));
    // `operation` names one of this file's constants: no copy is needed.
    std::function<void(const TaskOutcome&)> deliver = [operation, catalog_handle, error,
                                                       owed](const TaskOutcome& outcome) {
      try {
        TESK_LOG_WARNING(kLogTag, "%s: could not start map prefetch job, catalog_handle=%zu, prefetch_error=%s, "
                         "is_cancelled=%d",
                         operation, LogHandle(catalog_handle), ErrorToString(error).c_str(),
                         IsCancelledOutcome(outcome) ? 1 : 0);
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();  // the line is dropped; the answer is given all the same
      }
      // The refusal's own error, also when the delivery was cancelled.
      if (PrefetchCallback taken = owed->Take()) {
        taken(PrefetchResponse(error));
      }
    };
    return operation_frame::QueueRefusal(scheduler_, pending_requests_, std::move(deliver));
  } catch (...) {
    // Nothing was queued, so nothing else will answer the call.
    const std::string cause = thread::LogCaughtException(kLogTag, operation, "could not deliver its refusal");
    PrefetchCallback unanswered = owed ? owed->Take() : std::move(callback);
    if (unanswered) {
      thread::RunOrFail(
          kLogTag, operation, [&] { unanswered(MakeThrownResponse<PrefetchResponse>(cause)); },
          [](const std::string& /*cause, logged*/) {});
    }
    return CacheUpdateContext();
  }
}

CacheUpdateContext CacheUpdateManager::PrefetchMapArea(CatalogHandle catalog_handle, MapAreaPrefetchRequest request,
                                                       PrefetchCallback callback,
                                                       PrefetchStatusCallback status_callback) try {
  const RequestTagScope scope(kPrefetchArea);
  if (request.tiles.empty()) {
    TESK_LOG_WARNING(kLogTag, "PrefetchMapArea: requested tile list is empty, catalog_handle=%zu, error=%s",
                     LogHandle(catalog_handle), ErrorToString(Error::kInvalidArgument).c_str());
    return CompletePrefetchWithError(kPrefetchArea, catalog_handle, Error::kInvalidArgument, callback);
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(request.tiles.size());
  for (const geo::TileKey& tile : request.tiles) {
    keys.push_back(tile.ToQuadKey64());
  }
  // The region request is made whole before the region is registered: from
  // there to the hand-over nothing allocates, so no throw leaves the region
  // registered for a request that never ran.
  MapRegionsPrefetchRequest regions;
  regions.region_ids.reserve(1);
  regions.layer_groups = std::move(request.layer_groups);
  regions.billing_tag = std::move(request.billing_tag);
  regions.priority = request.priority;
  regions.task_count = request.task_count;
  regions.optimize_cache_on_pause = request.optimize_cache_on_pause;
  const std::optional<VirtualRegionsHelper::Creation> region = virtual_regions_helper_->RegisterVirtualRegion(keys);
  if (!region) {
    TESK_LOG_ERROR(kLogTag, "PrefetchMapArea: failed to create virtual region, catalog_handle=%zu, error=%s",
                   LogHandle(catalog_handle), ErrorToString(Error::kUnknown).c_str());
    return CompletePrefetchWithError(kPrefetchArea, catalog_handle, Error::kUnknown, callback);
  }
  regions.region_ids.push_back(region->id);
  bool refused = false;
  CacheUpdateContext context;
  {
    const AreaRefusalScope refusal_scope(refused);
    context = PrefetchMapRegions(catalog_handle, std::move(regions), std::move(callback), std::move(status_callback));
  }
  // A refused request would otherwise leave its region registered for good;
  // a region that was registered before this call (a running prefetch of the
  // same area, say) stays.
  if (refused && region->created) {
    thread::RunOrFail(
        kLogTag, "PrefetchMapArea: forgetting the region of a refused request",
        [&] { virtual_regions_helper_->RemoveVirtualRegion(region->id); }, [](const std::string& /*cause, logged*/) {});
  }
  return context;
} catch (...) {
  // Only a step before the request was handed on throws here: nothing
  // answered, so the call does.
  AnswerBrokenSetUp(kPrefetchArea, std::shared_ptr<OwedAnswer<PrefetchResponse>>(), callback, [] {});
  return CacheUpdateContext();
}

}  // namespace tesk::quellan::datastore
