/*
 * Adds catalogs to the server and keeps the table that maps a catalog name and version to its
 * handle, together with the prefetch groups and catalog links. The blocking and the asynchronous
 * add both prepare the settings, let the catalog manager create or find the catalog, and then go
 * through RecordCatalog under catalog_lock_. RecordCatalog settles duplicates and may start a
 * prewarm, which runs as a separate pending request. The asynchronous add also has to return the
 * manager's reference when a cancellation was answered first. Prefetch groups have a lock of their
 * own, and links are passed on to the catalog manager's storage.
 */
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/PrepareAddCatalogSettings.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplCatalogsLogTag[] = "DataStoreServer";
// Used by the asynchronous add alone, since the blocking one calls the manager without scheduling
// a task.
constexpr std::uint32_t kAddCatalogPriority = 500;

// Writes the kNoExpiration marker as "none" so that the log does not show it as a real duration.
// Other values are printed as they are, for example 3600 as "3600".
std::string ExpirationText(std::int64_t expiration) {
  return expiration == AddCatalogSettings::kNoExpiration ? std::string("none") : std::to_string(expiration);
}

// Builds the list for a log line: "roads" and "signs" give "roads, signs". The separator depends
// on text being non-empty, so leading empty names leave no comma behind.
std::string JoinNames(const std::vector<LinkedLayerGroup>& groups) {
  std::string text;
  for (const LinkedLayerGroup& group : groups) {
    text += text.empty() ? group.name : ", " + group.name;
  }
  return text;
}

}  // namespace

// Blocks until the catalog is added. With a version in the prepared settings the manager is called
// directly; without one, its asynchronous call finds the version and this method waits for it.
client::ApiResponse<CatalogHandle, Error> DataStoreServerImpl::AddCatalog(const std::string& vkn,
                                                                          AddCatalogSettings settings) {
  // Here -1 stands for a version that the caller did not give. It serves the request tag and the
  // log lines; the catalog is recorded under the real version.
  const std::int64_t version = settings.version.value_or(-1);
  RequestTagScope scope("AddCatalog/Sync", client::VKN(vkn), version);
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCatalogsLogTag,
                   "Failed to add catalog sync, the server is not initialized, vkn='%s', version=%lld", vkn.c_str(),
                   static_cast<long long>(version));
    return NotInitializedAnswer();
  }
  TESK_LOG_INFO(kDataStoreServerImplCatalogsLogTag,
                "Adding catalog sync, vkn='%s', version=%lld, default_cache_expiration=%s, prewarm_catalog=%u",
                vkn.c_str(), static_cast<long long>(version), ExpirationText(settings.default_cache_expiration).c_str(),
                settings.prewarm_catalog ? 1u : 0u);
  // Held until the method returns, including the wait on the future below, because RecordCatalog
  // needs it. Other adds wait meanwhile, and nothing that the wait depends on may take this lock.
  std::unique_lock lock(catalog_lock_);
  // The settings are moved from here, so the code below reads prepared, including for the version.
  const AddCatalogSettings prepared = PrepareAddCatalogSettings(std::move(settings), settings_);
  if (prepared.version) {
    const auto added = catalog_manager_->AddCatalogAndUpdatePreviousVersion(vkn, prepared, *prepared.version);
    if (!added.IsSuccessful()) {
      TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                       "Add catalog sync to CatalogManager failed, vkn='%s', version=%lld, error=%s", vkn.c_str(),
                       static_cast<long long>(version), ErrorToString(added.GetError()).c_str());
      return added.GetError();
    }
    return RecordCatalog(vkn, *prepared.version, added.GetResult(), prepared);
  }
  // Turns the manager's callback into a blocking result. The callback must run exactly once:
  // without it get() would not return, and a second set_value would throw.
  std::promise<CatalogManager::AddCatalogAsyncResponse> promise;
  std::future<CatalogManager::AddCatalogAsyncResponse> future = promise.get_future();
  catalog_manager_->AddCatalogAsync(vkn, prepared, client::CancellationContext(),
                                    [&promise](CatalogManager::AddCatalogAsyncResponse response) {
                                      promise.set_value(std::move(response));
                                    });
  const CatalogManager::AddCatalogAsyncResponse added = future.get();
  if (!added.IsSuccessful()) {
    TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                     "Add catalog async to CatalogManager failed, vkn='%s', version=%lld, error=%s", vkn.c_str(), -1LL,
                     ErrorToString(added.GetError()).c_str());
    return added.GetError();
  }
  // The manager's pair holds the handle first and the version second, the reverse of
  // RecordCatalog's parameter order. The version in it is the one the manager settled on, so the
  // table key does not contain the -1 used for logging.
  return RecordCatalog(vkn, added.GetResult().second, added.GetResult().first, prepared);
}

// Answers through callback and returns a token that can cancel the request. The steps are
// registering the request, wrapping its callback, then scheduling the manager's call. Several
// parties may try to answer, and they all go through the same completion.
client::CancellationToken DataStoreServerImpl::AddCatalog(const std::string& vkn, AddCatalogSettings settings,
                                                          Base::AddCatalogCallback callback) {
  const std::int64_t version = settings.version.value_or(-1);
  RequestTagScope scope("AddCatalog/Async", client::VKN(vkn), version);
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCatalogsLogTag,
                   "Failed to add catalog async, the server is not initialized, vkn='%s', version=%lld", vkn.c_str(),
                   static_cast<long long>(version));
    // This refusal is delivered on the calling thread before the method returns, so the caller
    // must be ready for its callback that early.
    if (callback) {
      callback(NotInitializedAnswer());
    }
    return client::CancellationToken();
  }
  TESK_LOG_INFO(kDataStoreServerImplCatalogsLogTag,
                "Adding catalog async, vkn='%s', version=%lld, default_cache_expiration=%s, prewarm_catalog=%u",
                vkn.c_str(), static_cast<long long>(version), ExpirationText(settings.default_cache_expiration).c_str(),
                settings.prewarm_catalog ? 1u : 0u);
  // Shared because the scheduled task and the completion step both read the settings after this
  // call has returned.
  auto prepared = std::make_shared<const AddCatalogSettings>(PrepareAddCatalogSettings(std::move(settings), settings_));
  client::CancellationContext context;

  // Set once the added catalog was handed to the caller; when the request
  // was answered as cancelled first, the manager's new reference is given
  // back instead of being lost.
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  // The step that runs when the manager's answer is delivered: it records the catalog and then
  // informs the caller. It does not run under catalog_lock_ and takes the lock itself.
  auto on_added = [this, vkn, version, prepared, delivered,
                   callback = std::move(callback)](CatalogManager::AddCatalogAsyncResponse response) {
    if (!response.IsSuccessful()) {
      TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                       "Failed to add catalog to CatalogManager, vkn='%s', version=%lld, error=%s", vkn.c_str(),
                       static_cast<long long>(version), ErrorToString(response.GetError()).c_str());
      if (callback) {
        callback(response.GetError());
      }
      return;
    }
    // Declared outside the block so that the result outlives the lock. The kUnknown value is only
    // a starting value and is replaced by RecordCatalog's answer.
    client::ApiResponse<CatalogHandle, Error> recorded = Error::kUnknown;
    {
      std::unique_lock lock(catalog_lock_);
      recorded = RecordCatalog(vkn, response.GetResult().second, response.GetResult().first, *prepared);
    }
    // Set even when there is no callback. Once RecordCatalog has dealt with the handle,
    // manager_callback must not release the reference again.
    delivered->store(true);
    // Outside the lock: the caller may look up, load or release catalogs.
    if (callback) {
      callback(std::move(recorded));
    }
  };
  auto holder = std::make_shared<RequestCallbackImpl<CatalogManager::AddCatalogAsyncResponse>>(std::move(on_added));
  // Made before anything may answer: from the registration on, nothing here
  // throws after an answer.
  client::CancellationToken token = MakeCancellationToken(context);
  std::optional<RequestContext> request = pending_contexts_.AddContext(holder, context, client::OnlineIfNotFound);
  // Nothing was registered, so there is no entry to abandon and no task to schedule. The answer is
  // left to the holder's cancel.
  if (!request) {
    holder->Cancel();
    return token;
  }
  std::function<void(CatalogManager::AddCatalogAsyncResponse)> completion;
  try {
    completion = pending_contexts_.WrapCallback<CatalogManager::AddCatalogAsyncResponse>(*request, holder);
  } catch (const std::bad_alloc&) {
    // Registered but not started, and nothing answered: the call refuses.
    pending_contexts_.Abandon(*request);
    throw;
  }
  try {
    // Held weakly so that a waiting callback does not keep the catalog manager alive. If the
    // manager is gone by then, there is no reference left to return.
    std::weak_ptr<CatalogManager> weak_manager = catalog_manager_;
    CatalogManager::AddCatalogCallback manager_callback =
        [completion, delivered, weak_manager](CatalogManager::AddCatalogAsyncResponse response) mutable {
          // Success and handle are read before the response is moved into completion, since the
          // response must not be used after that.
          const bool added = response.IsSuccessful();
          const CatalogHandle handle = added ? response.GetResult().first : CatalogHandle{};
          completion(std::move(response));
          // For example, the request is cancelled and answered, and then the manager reports
          // handle 12. The completion no longer reaches on_added, delivered stays false, and the
          // reference on 12 is removed here. The check has to follow the completion, because
          // on_added sets the flag during it.
          if (added && !delivered->load()) {
            if (auto manager = weak_manager.lock()) {
              manager->RemoveReference(handle);
            }
          }
        };
    // An unsuccessful outcome means the manager is not called. The failure still goes through
    // manager_callback, which then has no reference to return because the response is not a
    // success.
    auto task = [this, vkn, prepared, context, manager_callback](TaskOutcome outcome) mutable {
      if (!outcome.IsSuccessful()) {
        manager_callback(Error::kRequestCancelled);
        return;
      }
      // Passing the request's own context lets the caller's token reach the work inside the
      // manager.
      catalog_manager_->AddCatalogAsync(vkn, *prepared, context, std::move(manager_callback));
    };
    const bool started = context.ExecuteOrCancelled([&] {
      return ScheduleAnsweringTask(
          scheduler_, pending_requests_, std::move(task),
          [completion](Error /*kUnknown*/, const std::string& cause) mutable {
            // Gives the request an answer when the task ends by throwing, with the cause as its
            // message, so that the caller is not left waiting.
            completion(MakeThrownResponse<CatalogManager::AddCatalogAsyncResponse>(cause));
          },
          kAddCatalogPriority);
    });
    // The context was already cancelled, so no task was scheduled and nothing else would answer
    // from this path.
    if (!started) {
      completion(Error::kRequestCancelled);
    }
  } catch (const std::bad_alloc&) {
    // The request is registered: the shortage is its answer, the first
    // answer only.
    ::tesk::thread::NoteOutOfMemory();
    completion(MakeThrownResponse<CatalogManager::AddCatalogAsyncResponse>("out of memory"));
  }
  return token;
}

// Both adds call this with catalog_lock_ held exclusively, which makes the lookup and the insert
// one step. The first handle recorded for a name and version wins. If version 7 is recorded with
// handle 3 and the manager now returns 5, the reference on 5 is removed and the caller gets 3.
client::ApiResponse<CatalogHandle, Error> DataStoreServerImpl::RecordCatalog(const std::string& vkn,
                                                                             std::int64_t version,
                                                                             CatalogHandle handle,
                                                                             const AddCatalogSettings& settings) {
  const auto found = catalogs_.find(CatalogKey(vkn, version));
  if (found != catalogs_.end()) {
    TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                     "Catalog already added, vkn='%s', version=%lld, existing_handle=%zu, catalog_handle=%zu",
                     vkn.c_str(), static_cast<long long>(version), static_cast<std::size_t>(found->second),
                     static_cast<std::size_t>(handle));
    if (handle != found->second) {
      // The caller gets the recorded handle; the reference that the manager
      // just took on another catalog would otherwise never be given back.
      catalog_manager_->RemoveReference(handle);
    }
    return found->second;
  }
  catalogs_.emplace(CatalogKey(vkn, version), handle);
  TESK_LOG_INFO(kDataStoreServerImplCatalogsLogTag, "Catalog added, vkn='%s', version=%lld, catalog_handle=%zu",
                vkn.c_str(), static_cast<long long>(version), static_cast<std::size_t>(handle));
  // Reached only when the entry is new, so adding a recorded catalog again does not prewarm it.
  // The call is made under catalog_lock_, and for that reason the prewarm's callbacks must not
  // take that lock.
  if (settings.prewarm_catalog) {
    Prewarm(handle);
  }
  return handle;
}

// Fetches the catalog's configuration ahead of use and then protects it in the cache. Failures are
// only logged: the add has its handle already and does not wait for this.
void DataStoreServerImpl::Prewarm(CatalogHandle handle) {
  std::shared_ptr<Catalog> found = catalog_manager_->GetCatalogByHandle(handle);
  std::shared_ptr<UlvoCatalog> catalog = std::dynamic_pointer_cast<UlvoCatalog>(found);
  if (!catalog) {
    TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag, "Failed to prewarm, unknown catalog handle %zu",
                     static_cast<std::size_t>(handle));
    return;
  }
  // The online state is read once, when the prewarm starts. Offline, the fetch is limited to what
  // the cache holds.
  const client::FetchOptions fetch_option = online_.load() ? client::OnlineIfNotFound : client::CacheOnly;
  // Both ends share the catalog: a catalog released while its prewarm is in
  // flight stays alive until the prewarm has answered.
  auto execute = [catalog](client::CancellationContext context,
                           std::function<void(UlvoCatalog::FetchConfigurationResponse)> completion) {
    catalog->FetchConfiguration(std::move(context), std::move(completion));
  };
  auto on_done = [catalog, handle](UlvoCatalog::FetchConfigurationResponse response) {
    if (!response.IsSuccessful()) {
      TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag, "Failed to prewarm, catalog_handle=%zu, error=%s",
                       static_cast<std::size_t>(handle),
                       ErrorToString(ToDataStoreError(response.GetError().GetErrorCode())).c_str());
      return;
    }
    // Done only after a successful fetch, since before that there may be no configuration to
    // protect.
    if (!catalog->ProtectConfiguration()) {
      TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                       "Failed to protect prewarmed configuration, catalog_handle=%zu",
                       static_cast<std::size_t>(handle));
    }
  };
  // The fresh context is not kept, so no token for the prewarm reaches the caller of AddCatalog
  // and cancelling the add's own token does not touch it.
  pending_contexts_.Add(client::CancellationContext(), std::move(execute), std::move(on_done), fetch_option);
}

// Stores the layer groups linked to a master group for one catalog handle. The handle is not
// looked up in the catalog manager, so success does not prove that such a catalog exists.
Error DataStoreServerImpl::AddPrefetchGroup(CatalogHandle handle, PrefetchGroup group) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCatalogsLogTag,
                   "Failed to add prefetch group, the server is not initialized, catalog_handle=%zu, "
                   "master_layer_group=%s",
                   static_cast<std::size_t>(handle), group.master_layer_group.c_str());
    return Error::kPreconditionFailed;
  }
  // Refusing an empty list means that every stored master group has at least one linked group.
  if (group.linked_layer_groups.empty()) {
    TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                     "Failed to add prefetch group, empty linked layer groups list, catalog_handle=%zu, "
                     "master_layer_group=%s",
                     static_cast<std::size_t>(handle), group.master_layer_group.c_str());
    return Error::kPreconditionFailed;
  }
  TESK_LOG_DEBUG(kDataStoreServerImplCatalogsLogTag,
                 "AddPrefetchGroup, catalog_handle=%zu, master_layer_group=%s, linked_layer_groups=%s",
                 static_cast<std::size_t>(handle), group.master_layer_group.c_str(),
                 JoinNames(group.linked_layer_groups).c_str());
  std::unique_lock lock(prefetch_group_lock_);
  // Creates the handle's entry when it is new and replaces an earlier list instead of adding to
  // it: storing A and B, then C, for the same master group leaves only C.
  prefetch_groups_[handle][group.master_layer_group] = std::move(group.linked_layer_groups);
  return Error::kNone;
}

// Here kUnknownCatalogHandle means that no prefetch group was ever stored for the handle. It says
// nothing about whether the catalog manager knows it.
Error DataStoreServerImpl::RemovePrefetchGroup(CatalogHandle handle, const std::string& master_layer_group) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCatalogsLogTag,
                   "Failed to remove prefetch group, the server is not initialized, catalog_handle=%zu, "
                   "master_layer_group=%s",
                   static_cast<std::size_t>(handle), master_layer_group.c_str());
    return Error::kPreconditionFailed;
  }
  TESK_LOG_DEBUG(kDataStoreServerImplCatalogsLogTag, "RemovePrefetchGroup, catalog_handle=%zu, master_layer_group=%s",
                 static_cast<std::size_t>(handle), master_layer_group.c_str());
  std::unique_lock lock(prefetch_group_lock_);
  const auto found = prefetch_groups_.find(handle);
  if (found == prefetch_groups_.end()) {
    TESK_LOG_WARNING(kDataStoreServerImplCatalogsLogTag,
                     "Cannot remove a prefetch group, unknown catalog_handle=%zu, master_layer_group=%s",
                     static_cast<std::size_t>(handle), master_layer_group.c_str());
    return Error::kUnknownCatalogHandle;
  }
  // Erasing a name that is not there changes nothing and still counts as success. The handle's
  // entry stays even when its last group goes, so removing the same group twice gives kNone both
  // times.
  found->second.erase(master_layer_group);
  return Error::kNone;
}

// Returns a copy made under the shared lock, so the caller can use it after the lock is released
// and does not see later changes. An unknown handle gives an empty map, the same as a handle whose
// groups were all removed.
std::map<std::string, std::vector<LinkedLayerGroup>> DataStoreServerImpl::GetPrefetchGroups(
    CatalogHandle handle) const {
  std::shared_lock lock(prefetch_group_lock_);
  const auto found = prefetch_groups_.find(handle);
  return found == prefetch_groups_.end() ? std::map<std::string, std::vector<LinkedLayerGroup>>() : found->second;
}

// The initialized check must stay on the left: when it fails, the catalog manager is not touched.
// False can therefore mean an uninitialized server or links that the storage did not add.
bool DataStoreServerImpl::AddLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return IsInitialized() && catalog_manager_->GetLinkedCatalogsStorage()->AddLinks(links);
}

// Follows the same order as AddLinkedCatalogs, with false covering both an uninitialized server
// and a failed removal. Nothing is logged here in either case.
bool DataStoreServerImpl::RemoveLinkedCatalogs(const std::vector<CatalogLink>& links) {
  return IsInitialized() && catalog_manager_->GetLinkedCatalogsStorage()->RemoveLinks(links);
}

}  // namespace tesk::quellan::datastore
