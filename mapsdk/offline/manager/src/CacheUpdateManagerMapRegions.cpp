/*
 * Answers which map regions a master catalog and its linked catalogs offer, and lists the links
 * kept in the journal. A regions call first fixes the catalogs with their versions and handles,
 * then looks them up in map_regions_data_, a cache shared between calls and reached under its
 * lock. When all are there, a scheduled task merges and answers; otherwise the missing ones are
 * downloaded, parsed, cached and merged with those found earlier. Both paths share one OwedAnswer
 * per call, which admits only the first answer. A complete download is also offered to the journal
 * before its answer is queued.
 */
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/LinkedCatalogsStorage.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/journal/Loader.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/OperationFrame.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"
#include "mapsdk/offline/manager/src/OwedAnswer.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

constexpr char kGetMapRegions[] = "GetMapRegions";

/// The merged regions of the catalogs, in the given order.
MapRegionsResult MergeInOrder(const std::vector<CatalogMapRegionsData>& catalogs) {
  // The merge sees only the region data, without vkn or version, so position alone says which
  // catalog comes first. For a master A with linked B and C the input is A, B, C; callers must
  // keep that order or cached and downloaded answers could differ.
  std::vector<MapRegionsHelper::MapRegionsData> data;
  data.reserve(catalogs.size());
  for (const CatalogMapRegionsData& catalog : catalogs) {
    data.push_back(catalog.data);
  }
  MapRegionsHelper::MapRegionsData merged = MapRegionsHelper::MergeMapRegionsData(data);
  return MapRegionsResult{std::move(merged.map_package_configuration), std::move(merged.region_sizes)};
}

}  // namespace

/// What a GetMapRegions call that downloads carries to its completion.
struct CacheUpdateManager::MapRegionsRequest {
  // Used for log lines only; the handles to look up are those in catalogs. The answer from the
  // cache uses this record too, though it needs neither master_vkn nor political_view.
  CatalogHandle catalog_handle = 0;
  // Names the journal entry that OnLinkedCatalogsChanged extends once the download is complete.
  std::string master_vkn;
  // Taken from the settings when the call is made, so that all elements of one download are parsed
  // for the same view.
  std::optional<std::string> political_view;
  /// Every catalog of the answer, master first, then the linked catalogs in
  /// the link storage's order: the one merge order of every answer.
  std::vector<CatalogHandleEntry> catalogs;
  /// The catalogs' data found in the cache when the call was made.
  std::map<CatalogHandle, MapRegionsData> found;
  /// The caller's callback, owed one answer.
  std::shared_ptr<OwedAnswer<MapRegionsResponse>> owed;
};

// Tells three cases apart: nullopt when the catalog is itself linked to another and so is no
// master, an empty list when it is a master without links of this type, and otherwise the links.
// Callers refuse on nullopt but go on with an empty list.
std::optional<CacheUpdateManager::LinkedCatalogs> CacheUpdateManager::FindLinkedCatalogs(
    const std::string& catalog_vkn, CatalogLinkInternalType link_type) {
  LinkedCatalogsStorage* storage = catalog_manager_.GetLinkedCatalogsStorage();
  if (storage == nullptr) {
    // Without a link storage no catalog can be known as linked, so each one counts as a master
    // that stands alone.
    return LinkedCatalogs{};
  }
  if (!storage->IsNotLinked(catalog_vkn)) {
    return std::nullopt;
  }
  LinkedCatalogs linked;
  storage->ForEachLinkedCatalog(catalog_vkn, [&linked, link_type](const auto& links) {
    for (const auto& [vkn, type] : links) {
      // Links of other types are passed over silently; they do not make the call fail.
      if (type == link_type) {
        linked.emplace_back(vkn.get(), type);
      }
    }
  });
  return linked;
}

// The whole call is a try block: a throw before the callback is owed (out
// of memory while the catalogs are looked up) refuses the call, unanswered.
AbstractCacheUpdateManager::TokenResponse CacheUpdateManager::GetMapRegions(CatalogHandle catalog_handle,
                                                                            MapRegionsCallback callback) try {
  const RequestTagScope scope("GetMapRegions");
  // Each refusal up to the point where the callback becomes owed is a plain returned Error, and
  // the callback is not called. A caller thus gets either an error here or an answer later, not
  // both.
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kGetMapRegions)) {
    return *refusal;
  }
  if (!callback) {
    // The answer comes only through the callback; a pool thread calling an
    // empty one would throw.
    TESK_LOG_WARNING(kLogTag, "GetMapRegions: callback is empty, catalog_handle=%zu", LogHandle(catalog_handle));
    return Error::kInvalidArgument;
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_.GetCatalog(catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kLogTag, "GetMapRegions: handle is not valid, catalog_handle=%zu", LogHandle(catalog_handle));
    return Error::kUnknownCatalogHandle;
  }
  const std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  // Asks for indirect links, the same type that UpdateRegionStatuses writes into the journal's
  // dependencies.
  const std::optional<LinkedCatalogs> linked = FindLinkedCatalogs(vkn, CatalogLinkInternalType::kIndirect);
  if (!linked) {
    TESK_LOG_WARNING(kLogTag, "GetMapRegions: catalog is not master, catalog_handle=%zu", LogHandle(catalog_handle));
    return Error::kBadRequest;
  }
  // The entry must match both vkn and version. Without one, the linked versions come from the
  // catalogs that are loaded.
  const std::optional<journal::CatalogEntry> entry = GetJournal()->FindCatalog(vkn, version);

  // The master goes in first and the linked catalogs follow in storage order; this list sets the
  // order of request->catalogs and so of the merge.
  std::vector<CatalogIdentity> identities{{vkn, version}};
  for (const auto& [linked_vkn, type] : *linked) {
    std::optional<std::int64_t> linked_version;
    // The version in the journal wins over the loaded one, so the answer fits what is recorded for
    // this master. If the journal lists a dependency at version 7 while version 9 is loaded, 7 is
    // used and the lookup further down is skipped.
    if (entry) {
      for (const journal::DependencyEntry& dependency : entry->dependencies) {
        if (dependency.vkn == linked_vkn) {
          linked_version = dependency.version;
          break;
        }
      }
    }
    if (!linked_version) {
      const std::optional<CatalogHandle> handle = catalog_manager_.FindCatalog(linked_vkn, std::nullopt, false);
      const std::shared_ptr<Catalog> found = handle ? catalog_manager_.GetCatalog(*handle) : nullptr;
      // A version of -1 means that the catalog's version is not known yet, so it cannot identify
      // the catalog and counts as not found.
      if (found && found->GetVersion() != -1) {
        linked_version = found->GetVersion();
      }
    }
    // One linked catalog without a version refuses the whole call, since a merge that left it out
    // would look like a complete answer.
    if (!linked_version) {
      TESK_LOG_WARNING(kLogTag, "GetMapRegions: unable to identify the linked catalogs versions, catalog_handle=%zu",
                       LogHandle(catalog_handle));
      return Error::kPreconditionFailed;
    }
    identities.push_back({linked_vkn, *linked_version});
  }
  // Gives handles for the whole list or nothing; the handles are the keys of the regions cache and
  // of the download.
  std::optional<std::vector<CatalogHandleEntry>> catalogs = catalog_manager_.FindCatalogHandles(identities);
  if (!catalogs) {
    TESK_LOG_WARNING(kLogTag,
                     "GetMapRegions: unable to retrieve catalog handles for linked catalogs, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return Error::kPreconditionFailed;
  }

  // The caller's callback is owed one answer from here on; every path that
  // breaks off (out of memory) answers it itself, and a set-up that breaks
  // off before anything answered refuses the call.
  std::shared_ptr<OwedAnswer<MapRegionsResponse>> owed;
  std::optional<client::CancellationContext> download_context;
  // A copy of the registered request's completion, so that a start that
  // breaks off after the registration ends that request itself.
  std::optional<std::function<void(loader::Loader::Response)>> registered;
  try {
    owed = std::make_shared<OwedAnswer<MapRegionsResponse>>(std::move(callback));
    auto request = std::make_shared<MapRegionsRequest>();
    request->catalog_handle = catalog_handle;
    request->master_vkn = vkn;
    request->political_view = settings_.political_view_iso_id;
    request->catalogs = std::move(*catalogs);
    request->owed = owed;
    std::vector<std::size_t> missing;
    // Cache hits are copied into the request while the lock is held, so the later merge needs no
    // lock and does not depend on what other calls do to the cache. With catalogs 1, 2, 3 and only
    // 1 cached, found holds 1 and missing becomes 2, 3.
    map_regions_data_->Locked([&request, &missing](std::map<CatalogHandle, MapRegionsData>& cache) {
      for (const CatalogHandleEntry& item : request->catalogs) {
        const auto cached = cache.find(item.handle);
        if (cached != cache.end()) {
          request->found.emplace(item.handle, cached->second);
        } else {
          missing.push_back(item.handle);
        }
      }
    });

    if (missing.empty()) {
      TESK_LOG_INFO(kLogTag, "GetMapRegions: map regions data found, catalog_handle=%zu", LogHandle(catalog_handle));
      // A task that throws before its answer answers the failure instead
      // (the owed answer admits only the first).
      return ScheduleAnsweringTask(
          scheduler_, pending_requests_,
          [request](TaskOutcome outcome) {
            TESK_LOG_INFO(kLogTag, "GetMapRegions: call user callback with a cached result, catalog_handle=%zu",
                          LogHandle(request->catalog_handle));
            if (!outcome.IsSuccessful()) {
              AnswerOwedNow<MapRegionsResponse>(kGetMapRegions, request->owed, Error::kRequestCancelled);
              return;
            }
            std::vector<CatalogMapRegionsData> ordered;
            for (const CatalogHandleEntry& item : request->catalogs) {
              // The lookup with at() cannot fail here: missing was empty, so each catalog of the
              // request got its entry in found.
              ordered.push_back({item.vkn, item.version, request->found.at(item.handle)});
            }
            AnswerOwedNow<MapRegionsResponse>(kGetMapRegions, request->owed, MergeInOrder(ordered));
          },
          [request](Error /*kUnknown*/, const std::string& cause) {
            AnswerOwedNow<MapRegionsResponse>(kGetMapRegions, request->owed,
                                              MakeThrownResponse<MapRegionsResponse>(cause));
          },
          operation_frame::kDeliveryPriority);
    }

    client::CancellationContext context;
    // The catch block below cannot see context, which is local to the try block, so it cancels
    // through this copy.
    download_context.emplace(context);
    // Offline, the loader may still serve the missing catalogs from its cache, but does not go to
    // the network.
    const client::FetchOptions fetch_option = online_.load() ? client::OnlineIfNotFound : client::CacheOnly;
    std::optional<std::function<void(loader::Loader::Response)>> finish =
        operation_frame::Register<loader::Loader::Response>(
            pending_contexts_, context, operation_frame::RequestKind::kOnline,
            [this, request](const loader::Loader::Response& response) {
              // Parsing and merging may throw inside the loader's completion. The exception is
              // turned into an answer here, so that the caller is not left waiting; if an answer
              // was given already, this one is dropped.
              try {
                OnMapRegionsDownloaded(request, response);
              } catch (...) {
                const std::string cause = thread::LogCaughtException(
                    kLogTag, "GetMapRegions: the downloaded map regions",
                    "could not be read, so the request ends with an error");
                AnswerOwedNow<MapRegionsResponse>(kGetMapRegions, request->owed,
                                                  MakeThrownResponse<MapRegionsResponse>(cause));
              }
            });
    // Without a registered completion no download is started, and the call still returns its
    // token.
    if (finish) {
      // The copy has to be made before the next line moves the completion into the loader;
      // afterwards finish holds nothing usable.
      registered.emplace(*finish);
      loader::DownloadMapRegionsData(catalog_manager_, missing, context, std::move(*finish), fetch_option);
      TESK_LOG_INFO(kLogTag, "GetMapRegions: start download, catalog_handle=%zu", LogHandle(catalog_handle));
    }
    return MakeCancellationToken(context);
  } catch (...) {
    const std::string cause =
        thread::LogCaughtException(kLogTag, kGetMapRegions, "could not be started, so it ends with an error");
    if (!owed) {
      return MakeThrownResponse<TokenResponse>(cause);  // the callback, untouched, is never called
    }
    // Take claims the single answer. If it comes back empty, the caller has been answered through
    // the callback, so an empty token is returned instead of an error that would be a second
    // reply. If it yields the callback, that is dropped unused, and the returned error becomes the
    // only reply.
    if (!owed->Take()) {
      return client::CancellationToken();  // answered on the way (a dropped completion)
    }
    // Nothing answered: the call refuses, and what it started answers
    // nobody now. The download is cancelled and the registered request
    // ended here, not left to whatever still holds its completion.
    if (download_context) {
      thread::RunOrFail(
          kLogTag, "GetMapRegions: cancelling the download that could not be started",
          [&] { download_context->CancelOperation(); }, [](const std::string& /*cause, logged*/) {});
    }
    // This runs the normal completion with a failed response: OnMapRegionsDownloaded passes it to
    // CompleteMapRegions, whose delivery finds the answer already taken and calls nobody. What it
    // achieves is that the registered request ends.
    if (registered) {
      thread::RunOrFail(
          kLogTag, "GetMapRegions: ending the request that could not be started",
          [&] { (*registered)(MakeThrownResponse<loader::Loader::Response>(cause)); },
          [](const std::string& /*cause, logged*/) {});
    }
    return MakeThrownResponse<TokenResponse>(cause);
  }
} catch (...) {
  return MakeThrownResponse<TokenResponse>(
      thread::LogCaughtException(kLogTag, kGetMapRegions, "could not be started, so it ends with an error"));
}

// Turns the loader's response into one answer, in a fixed order: check, parse everything, fill the
// cache, assemble, tell the journal, complete. Each early return has completed the request first;
// a new exit must do so too, or the caller waits for good.
void CacheUpdateManager::OnMapRegionsDownloaded(const std::shared_ptr<MapRegionsRequest>& request,
                                                const loader::Loader::Response& response) {
  if (!response.IsSuccessful()) {
    CompleteMapRegions(request, MapRegionsResponse::FailedLike(response));
    return;
  }
  // A download starts only when at least one catalog is missing, so a successful but empty result
  // cannot be complete.
  if (response.GetResult().empty()) {
    CompleteMapRegions(request, Error::kIncompleteData);
    return;
  }
  // Results are collected here first and reach the shared cache only after all of them parsed. One
  // unreadable element therefore fails the call without leaving part of its download in the cache.
  std::map<CatalogHandle, MapRegionsData> parsed;
  for (const loader::DataStructureType& element : response.GetResult()) {
    MapRegionsHelper::MapRegionsDataResponse data =
        MapRegionsHelper::ParseMapRegionsData(request->political_view, element);
    if (!data.IsSuccessful()) {
      CompleteMapRegions(request, MapRegionsResponse::FailedLike(data));
      return;
    }
    parsed.emplace(element.catalog_handle, data.MoveResult());
  }
  map_regions_data_->Locked([&parsed](std::map<CatalogHandle, MapRegionsData>& cache) {
    for (const auto& [handle, data] : parsed) {
      // An entry that another call stored meanwhile is kept, because emplace does not overwrite.
      // This call still answers from its own parsed data.
      cache.emplace(handle, data);
    }
  });
  std::vector<CatalogMapRegionsData> ordered;
  for (const CatalogHandleEntry& item : request->catalogs) {
    const auto downloaded = parsed.find(item.handle);
    const auto cached = request->found.find(item.handle);
    // Say catalogs 1, 2, 3 were wanted, 1 was found and the loader returned only 2: catalog 3 is
    // in neither map, and the call fails. Catalog 2 stays cached, so a repeated call has only 3
    // left to fetch.
    if (downloaded == parsed.end() && cached == request->found.end()) {
      // The loader answered without one of the catalogs it was asked for.
      CompleteMapRegions(request, Error::kIncompleteData);
      return;
    }
    ordered.push_back({item.vkn, item.version, downloaded != parsed.end() ? downloaded->second : cached->second});
  }
  // Runs before the answer is queued, so the journal has been offered the new links by then. The
  // list still contains the master, which UpdateRegionStatuses skips, and the answer is the same
  // whatever Error comes back.
  OnLinkedCatalogsChanged(request->master_vkn, ordered);
  CompleteMapRegions(request, MergeInOrder(ordered));
}

// Queues the answer for the scheduler instead of calling the user from the loader's completion.
// Success and failure both pass through here, and the delivery can still come too late if the owed
// answer was taken in between.
void CacheUpdateManager::CompleteMapRegions(const std::shared_ptr<MapRegionsRequest>& request,
                                            MapRegionsResponse response) {
  TESK_LOG_INFO(kLogTag, "GetMapRegions: completed, catalog_handle=%zu", LogHandle(request->catalog_handle));
  operation_frame::QueueDelivery<MapRegionsResponse>(
      scheduler_, pending_requests_,
      [request](MapRegionsResponse answer) {
        TESK_LOG_INFO(kLogTag, "GetMapRegions: call user callback after download, catalog_handle=%zu",
                      LogHandle(request->catalog_handle));
        AnswerOwedNow(kGetMapRegions, request->owed, std::move(answer));
      },
      std::move(response));
}

AbstractCacheUpdateManager::LinkedCatalogsResponse CacheUpdateManager::GetLinkedCatalogs() {
  const RequestTagScope scope("GetLinkedCatalogs");
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kGetLinkedCatalogs)) {
    return *refusal;
  }
  // The links come from the journal alone, not from the link storage, and are gathered inside
  // Read. A catalog with dependencies B and C gives two links, one without dependencies gives
  // none, and each link is reported as indirect.
  return GetJournal()->Read([](const journal::CommonJournal& journal) {
    std::vector<CatalogLink> links;
    for (const journal::CatalogEntry& catalog : journal.catalogs) {
      for (const journal::DependencyEntry& dependency : catalog.dependencies) {
        links.push_back({catalog.vkn, dependency.vkn, CatalogLinkInternalType::kIndirect});
      }
    }
    return links;
  });
}

}  // namespace tesk::quellan::datastore
