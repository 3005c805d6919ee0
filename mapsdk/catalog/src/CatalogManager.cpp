/*
 * Keeps the table of open catalogs, in which a handle leads to a catalog with a reference count,
 * and all of them work on the manager's one cache. An add with a known version either reuses a
 * matching catalog or builds one; an add without a version first asks for the latest and then
 * takes the same path. Removing the last reference releases the catalog's data and takes it out of
 * the table under the lock, and its requests are cancelled after that. The caches have to be
 * created before the first add, as adds are refused without them. The table and the shutdown flag
 * are guarded by one lock.
 */
#include "mapsdk/catalog/CatalogManager.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/NonBlockableCache.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/repositories/CatalogCacheRepository.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kCatalogManagerLogTag[] = "CatalogManager";

// Every handle of the process comes from here, whichever manager adds.
std::atomic<CatalogHandle> next_catalog_handle{0};

using AddCatalogAsyncResponse = CatalogManager::AddCatalogAsyncResponse;

}  // namespace

CatalogManager::CatalogManager(DataStoreServerSettings settings) : settings_(std::move(settings)) {}

// Pending version requests call back into this object, so they have to be finished before its
// members go.
CatalogManager::~CatalogManager() { Shutdown(); }

// Refuses new catalogs first, then ends the running work. The lock is held for the flag alone,
// since an answer still under way may go into AddCatalog, which takes the same lock and then fails
// on the flag.
void CatalogManager::Shutdown() {
  {
    std::unique_lock lock(lock_);
    shutting_down_ = true;
  }
  // The first pass only cancels and the second waits, so that all catalogs wind down at the same
  // time instead of one after another.
  ForEachCatalog([](UlvoCatalog& catalog) { catalog.CancelPendingRequests(); });
  ForEachCatalog([](UlvoCatalog& catalog) { catalog.CancelPendingRequestsAndWait(); });
  pending_contexts_.CancelAllAndWait();
}

// Joins the settings shared by the whole manager with the two that belong to one catalog, its
// authentication and its default cache expiration. Both the catalogs and the clients that look up
// versions are set up from here.
client::TeskClientSettings CatalogManager::MakeClientSettings(const AddCatalogSettings& settings,
                                                              std::shared_ptr<cache::KeyValueCache> cache) const {
  client::TeskClientSettings client_settings;
  client_settings.retry_settings = settings_.retry_settings;
  client_settings.proxy_settings = settings_.proxy_settings;
  client_settings.authentication_settings = settings.authentication_settings;
  client_settings.task_scheduler = settings_.task_scheduler;
  client_settings.network_request_handler = settings_.network;
  client_settings.cache = std::move(cache);
  // The plain number in the settings is taken as seconds.
  client_settings.default_cache_expiration = std::chrono::seconds(settings.default_cache_expiration);
  client_settings.lookup_endpoint_provider = settings_.lookup_endpoint_provider;
  client_settings.catalog_endpoint_provider = settings_.catalog_endpoint_provider;
  client_settings.fail_on_cache_write_error = false;
  return client_settings;
}

CatalogManager::AddCatalogResponse CatalogManager::AddCatalogAndUpdatePreviousVersion(
    const std::string& vkn, const AddCatalogSettings& settings, std::int64_t version) {
  return AddCatalog(vkn, settings, version, true);
}

// Leaves the record of the previous version as it is and therefore starts no patching either,
// since the version to patch from comes out of that update.
CatalogManager::AddCatalogResponse CatalogManager::AddCatalogOnly(const std::string& vkn,
                                                                  const AddCatalogSettings& settings,
                                                                  std::int64_t version) {
  return AddCatalog(vkn, settings, version, false);
}

// The common path of the adds. A refusal for a missing cache, an unreadable vkn, a missing version
// or a shutdown is answered with kPreconditionFailed, and the log tells which it was. On success
// the handle is either new or that of an open catalog with one more reference.
CatalogManager::AddCatalogResponse CatalogManager::AddCatalog(const std::string& vkn,
                                                              const AddCatalogSettings& settings,
                                                              std::int64_t version, bool update_previous_version) {
  const long long printed_version = static_cast<long long>(version);
  // Checked before the lock is taken, because GetGeneralizedCache takes the same lock and it
  // cannot be taken twice by one thread.
  if (!GetGeneralizedCache()) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Add catalog sync failed, cache missing, vkn='%s', version=%lld",
                     vkn.c_str(), printed_version);
    return Error::kPreconditionFailed;
  }
  const client::VKN parsed = client::VKN::FromString(vkn);
  if (parsed.IsNull()) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Add catalog sync failed, incorrect vkn, vkn='%s'", vkn.c_str());
    return Error::kPreconditionFailed;
  }
  if (version == -1) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Add catalog sync failed, version missing, vkn='%s', version=%lld",
                     vkn.c_str(), printed_version);
    return Error::kPreconditionFailed;
  }
  // A hit ends the add here: the reference is already counted, and neither the previous version
  // nor the patching is touched.
  if (const auto found = FindCatalog(vkn, version, true)) {
    return *found;
  }

  // Held until the return, through the version lookup and the update of the previous version.
  // UpdatePreviousCatalogVersion relies on this, as it walks the table without locking. Nothing
  // called below may take this lock again.
  std::unique_lock lock(lock_);
  // Shutdown sets the flag under this lock, so an add either has its catalog in the table before
  // Shutdown goes through it or is refused here.
  if (shutting_down_) {
    TESK_LOG_ERROR(kCatalogManagerLogTag, "Add catalog sync failed, instance is shutting down, vkn='%s', version=%lld",
                   vkn.c_str(), printed_version);
    return Error::kPreconditionFailed;
  }
  // fetch_add gives the value before the increment, so handles start at 0, and a handle is not
  // handed out again when its catalog is removed.
  const CatalogHandle handle = next_catalog_handle.fetch_add(1);
  auto catalog = std::make_shared<UlvoCatalog>(vkn, settings, MakeClientSettings(settings, non_blockable_cache_),
                                               online_.load());
  catalog->SetVersion(version);
  // The cache-only answer below is at least `version` and is stored as the
  // new latest version: what the cache held before is read first, as that is
  // the version whose data the cache may still have to patch from.
  std::optional<std::int64_t> cached_latest;
  if (update_previous_version) {
    if (const auto record = read::repository::CatalogCacheRepository(parsed, non_blockable_cache_).GetVersion()) {
      cached_latest = record->GetVersion();
    }
  }
  // The leading `true` keeps this lookup to the cache. A negative version is passed as no version
  // at all.
  const auto latest = catalog->GetLatestVersionSync(
      true, version >= 0 ? std::optional<std::int64_t>(version) : std::nullopt);
  // A failed lookup does not fail the add: the catalog is stored with the requested version all
  // the same.
  if (!latest.IsSuccessful()) {
    TESK_LOG_DEBUG(kCatalogManagerLogTag,
                   "Latest version update failed, vkn='%s', version=%lld, catalog_handle=%zu, error='%s'", vkn.c_str(),
                   printed_version, static_cast<std::size_t>(handle), ErrorToString(latest.GetError()).c_str());
  }
  // Has to come before the update below, which looks for the newest open version in this table and
  // must see the new catalog there.
  catalogs_.emplace(handle, catalog);

  if (update_previous_version) {
    // The version cached before this add comes first, then the one just looked up, then the added
    // one. If the cache held 7 and 9 is added, 7 is passed on, and with no earlier record it
    // becomes the version to patch from. Using the fresh lookup would give 9 and hide that.
    const std::int64_t latest_version = cached_latest.value_or(latest.IsSuccessful() ? latest.GetResult() : version);
    const std::optional<std::int64_t> source_version = UpdatePreviousCatalogVersion(vkn, latest_version, version);
    if (settings.patch_catalog && source_version) {
      // Set-up goes on asynchronously; whether it succeeds shows in the
      // catalog's patching state, not here.
      catalog->InitializePatching(*source_version, client::CancellationContext(), [](auto) {}, true);
    }
  }
  TESK_LOG_DEBUG(kCatalogManagerLogTag, "Catalog added, vkn='%s', version=%lld, catalog_handle=%zu", vkn.c_str(),
                 printed_version, static_cast<std::size_t>(handle));
  return handle;
}

// Answers through the callback alone. Bad input and a version given in the settings are dealt with
// before the method returns, so the callback may run on the caller's own thread.
void CatalogManager::AddCatalogAsync(const std::string& vkn, const AddCatalogSettings& settings,
                                     client::CancellationContext context, AddCatalogCallback callback) {
  if (client::VKN::FromString(vkn).IsNull()) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Add catalog async failed, incorrect vkn, vkn='%s'", vkn.c_str());
    callback(Error::kPreconditionFailed);
    return;
  }
  if (!GetGeneralizedCache()) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Failed to add a catalog, vkn=%s, error=%s", vkn.c_str(),
                     ErrorToString(Error::kPreconditionFailed).c_str());
    callback(Error::kPreconditionFailed);
    return;
  }
  // With the version known there is nothing to ask for, and the context plays no part on this
  // path.
  if (settings.version) {
    const std::int64_t version = *settings.version;
    const AddCatalogResponse added = AddCatalogAndUpdatePreviousVersion(vkn, settings, version);
    // The add's own error goes on: a missing cache or a shutdown is not a
    // server fault.
    if (added.IsSuccessful()) {
      callback(std::make_pair(added.GetResult(), version));
    } else {
      callback(added.GetError());
    }
    return;
  }

  std::shared_ptr<read::CatalogClient> catalog_client = CreateCatalogClient(vkn, settings);
  const client::FetchOptions fetch_option = online_.load() ? client::OnlineIfNotFound : client::CacheOnly;
  // The vkn and the settings are captured by copy, because the caller's references may be gone
  // when the answer arrives.
  auto on_latest_version = [this, vkn, settings, callback = std::move(callback)](
                               read::CatalogVersionResponse response) {
    OnLatestVersion(response, vkn, settings, callback);
  };
  // The lambda shares ownership of the client, which therefore stays alive as long as the lambda
  // does, even if another add for the same vkn replaces it in the map.
  auto execute = [catalog_client, fetch_option](std::function<void(read::CatalogVersionResponse)> completion) {
    read::CatalogVersionRequest request;
    request.WithStartVersion(-1).WithBillingTag(std::nullopt).WithFetchOption(fetch_option);
    return catalog_client->GetLatestVersion(std::move(request), std::move(completion));
  };
  pending_contexts_.Add<read::CatalogVersionResponse>(std::move(context), std::move(execute),
                                                      std::move(on_latest_version), fetch_option);
}

// Second half of the asynchronous add. Each path calls the callback exactly once: with the handle
// and version, with the add's own error, or with the translated request error.
void CatalogManager::OnLatestVersion(const read::CatalogVersionResponse& response, const std::string& vkn,
                                     const AddCatalogSettings& settings, const AddCatalogCallback& callback) {
  if (response.IsSuccessful()) {
    const std::int64_t version = response.GetResult().GetVersion();
    // A successful answer can still carry a negative version, which means that there is no version
    // to open.
    if (version < 0) {
      TESK_LOG_ERROR(kCatalogManagerLogTag, "The catalog is not found, vkn=%s, latest_version=%lld", vkn.c_str(),
                     static_cast<long long>(version));
      callback(Error::kNotFound);
      return;
    }
    const AddCatalogResponse added = AddCatalogAndUpdatePreviousVersion(vkn, settings, version);
    if (added.IsSuccessful()) {
      callback(std::make_pair(added.GetResult(), version));
    } else {
      callback(added.GetError());
    }
    return;
  }
  const Error error = ToDataStoreError(response.GetError().GetErrorCode());
  // A cancellation is an expected end and is logged at debug level only, but the callback still
  // hears of it.
  if (error == Error::kRequestCancelled) {
    TESK_LOG_DEBUG(kCatalogManagerLogTag, "The get latest version request is cancelled, vkn=%s", vkn.c_str());
  } else {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Failed to get the latest catalog version, vkn=%s, error=%s", vkn.c_str(),
                     ErrorToString(error).c_str());
  }
  callback(error);
}

// The map keeps the newest client for each vkn, so a further lookup for the same vkn takes the
// place of the earlier one.
std::shared_ptr<read::CatalogClient> CatalogManager::CreateCatalogClient(const std::string& vkn,
                                                                         const AddCatalogSettings& settings) {
  std::shared_ptr<read::CatalogClient> replaced;
  std::shared_ptr<read::CatalogClient> client;
  {
    std::unique_lock lock(lock_);
    client = std::make_shared<read::CatalogClient>(client::VKN::FromString(vkn),
                                                   MakeClientSettings(settings, non_blockable_cache_));
    // For a vkn seen for the first time this creates an empty entry, and `replaced` stays null.
    std::shared_ptr<read::CatalogClient>& entry = catalog_clients_[vkn];
    replaced = std::move(entry);
    entry = client;
  }
  // A replaced client cancels and waits for its request, whose answer may
  // add a catalog and so needs the lock: it goes only after the lock is
  // released.
  replaced.reset();
  return client;
}

// With a version given, the first catalog with exactly that version is taken; without one, the
// newest wins. For handles 0, 1 and 2 with versions 3, 5 and 5, a search without a version gives
// handle 1. The vkn is compared as text with the catalog's own written form.
std::optional<CatalogHandle> CatalogManager::FindCatalog(const std::string& vkn, std::optional<std::int64_t> version,
                                                         bool add_reference) {
  std::shared_lock lock(lock_);
  UlvoCatalog* found = nullptr;
  CatalogHandle found_handle = 0;
  std::int64_t best_version = -1;
  for (const auto& [handle, catalog] : catalogs_) {
    if (catalog->GetVkn().ToString() != vkn) {
      continue;
    }
    const std::int64_t catalog_version = catalog->GetVersion();
    if (version) {
      if (catalog_version == *version) {
        found = catalog.get();
        found_handle = handle;
        break;
      }
    } else if (found == nullptr || catalog_version > best_version) {
      // Of equal versions the lowest handle stays.
      found = catalog.get();
      found_handle = handle;
      best_version = catalog_version;
    }
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  // Counted under the same lock as the search: a removal needs the lock exclusively, so the
  // catalog cannot leave the table in between.
  if (add_reference) {
    found->AddReference();
  }
  TESK_LOG_DEBUG(kCatalogManagerLogTag, "Existing catalog found, vkn='%s', version=%lld, catalog_handle=%zu",
                 vkn.c_str(), static_cast<long long>(version.value_or(best_version)),
                 static_cast<std::size_t>(found_handle));
  return found_handle;
}

// All or nothing: the first identity without an open catalog makes the whole answer empty. Entries
// keep the order of the input, and an empty input gives an empty list, not nullopt. No references
// are added, so a handle stays valid only while somebody else holds one.
std::optional<std::vector<CatalogHandleEntry>> CatalogManager::FindCatalogHandles(
    const std::vector<CatalogIdentity>& identities) {
  std::vector<CatalogHandleEntry> entries;
  entries.reserve(identities.size());
  for (const CatalogIdentity& identity : identities) {
    const auto handle = FindCatalog(identity.vkn, identity.version, false);
    if (!handle) {
      LogCatalogHandleNotFound(identity);
      return std::nullopt;
    }
    entries.push_back({identity.vkn, identity.version, *handle});
  }
  return entries;
}

void CatalogManager::LogCatalogHandleNotFound(const CatalogIdentity& identity) {
  TESK_LOG_WARNING(kCatalogManagerLogTag,
                   "Failed to find catalog handle for catalog, catalog_vkn=%s, catalog_version=%lld",
                   identity.vkn.c_str(), static_cast<long long>(identity.version));
}

// True only for the moment of the call; another thread may remove the catalog right after.
bool CatalogManager::HasCatalog(CatalogHandle handle) {
  std::unique_lock lock(lock_);
  return catalogs_.count(handle) != 0;
}

// Hands out shared ownership, so the catalog object stays usable for the caller even if its handle
// is removed meanwhile. An unknown handle gives null without a log line.
std::shared_ptr<UlvoCatalog> CatalogManager::FindUlvoCatalog(CatalogHandle handle) {
  std::shared_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  return it == catalogs_.end() ? nullptr : it->second;
}

std::shared_ptr<Catalog> CatalogManager::GetCatalogByHandle(CatalogHandle handle) {
  std::shared_ptr<UlvoCatalog> catalog = FindUlvoCatalog(handle);
  if (!catalog) {
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Catalog not found, catalog_handle=%zu", static_cast<std::size_t>(handle));
  }
  return catalog;
}

std::shared_ptr<Catalog> CatalogManager::GetCatalog(CatalogHandle handle) { return GetCatalogByHandle(handle); }

CatalogManager::ReferenceCountResponse CatalogManager::AddReference(CatalogHandle handle) {
  std::unique_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  if (it == catalogs_.end()) {
    TESK_LOG_ERROR(kCatalogManagerLogTag, "Failed to add a reference - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return Error::kUnknownCatalogHandle;
  }
  return it->second->AddReference();
}

// Takes the lock itself, so it must not be called with the lock held. While references remain, the
// result has a null catalog and the new count. When none remain, it carries the removed catalog,
// so that the callers can cancel its requests after the lock is free.
CatalogManager::RemoveReferenceResponse CatalogManager::RemoveReferenceLocked(CatalogHandle handle) {
  std::unique_lock lock(lock_);
  const auto it = catalogs_.find(handle);
  if (it == catalogs_.end()) {
    TESK_LOG_ERROR(kCatalogManagerLogTag, "Failed to remove a reference - unknown catalog handle %zu",
                   static_cast<std::size_t>(handle));
    return Error::kUnknownCatalogHandle;
  }
  UlvoCatalog& catalog = *it->second;
  // Only this lock changes counts downwards, so the count read here is the
  // one taken down.
  const std::int64_t count = catalog.GetReferenceCount() > 0 ? catalog.RemoveReference() : 0;
  if (count > 0) {
    return RemoveReferenceResult{nullptr, count};
  }
  catalog.ReleaseConfiguration();
  catalog.ReleaseIndexPartitions();
  catalog.ReleasePatchInfo();
  catalog.ReleaseAllTiles();
  // The record of the latest version belongs to the vkn, not to one version. With versions 7 and 9
  // open, removing 7 keeps the record and removing 9 afterwards releases it.
  bool vkn_still_open = false;
  for (const auto& [other_handle, other] : catalogs_) {
    if (other_handle != handle && other->GetVkn() == catalog.GetVkn()) {
      vkn_still_open = true;
      break;
    }
  }
  if (!vkn_still_open) {
    catalog.ReleaseLatestVersionRecord();
  }
  // The result takes its share of the catalog before the erase, which ends the table's share and
  // makes the iterator invalid.
  RemoveReferenceResult result{it->second, 0};
  catalogs_.erase(it);
  TESK_LOG_INFO(kCatalogManagerLogTag, "A catalog is removed, handle=%zu", static_cast<std::size_t>(handle));
  return result;
}

// Returns without waiting for the cancelled requests to end. A null catalog in the result means
// that others still use it, so nothing is cancelled.
CatalogManager::RemoveReferenceResponse CatalogManager::RemoveReference(CatalogHandle handle) {
  RemoveReferenceResponse response = RemoveReferenceLocked(handle);
  if (response.IsSuccessful() && response.GetResult().catalog) {
    response.GetResult().catalog->CancelPendingRequests();
  }
  return response;
}

// Waits only after the lock has been released, so that other users of the manager are not held up
// meanwhile.
CatalogManager::RemoveReferenceResponse CatalogManager::RemoveReferenceAndWait(CatalogHandle handle) {
  RemoveReferenceResponse response = RemoveReferenceLocked(handle);
  if (response.IsSuccessful() && response.GetResult().catalog) {
    response.GetResult().catalog->CancelPendingRequestsAndWait();
  }
  return response;
}

// Either all handles get a reference or the ones already given are taken back. For 4, 99 and 5
// with 99 unknown, 4 and 5 are referenced and then released, and the answer is
// kUnknownCatalogHandle. A handle listed twice gets two references.
Error CatalogManager::AddReferences(const std::vector<CatalogHandle>& handles) {
  std::vector<CatalogHandle> referenced;
  std::optional<Error> first_error;
  for (const CatalogHandle handle : handles) {
    const ReferenceCountResponse added = AddReference(handle);
    if (added.IsSuccessful()) {
      referenced.push_back(handle);
      // The loop goes on after a failure, so that each unknown handle is logged; the answer is the
      // first error.
      continue;
    }
    TESK_LOG_WARNING(kCatalogManagerLogTag, "Failed to register catalog, catalog_handle=%zu",
                     static_cast<std::size_t>(handle));
    if (!first_error) {
      first_error = added.GetError();
    }
  }
  if (!first_error) {
    return Error::kNone;
  }
  for (const CatalogHandle handle : referenced) {
    // This is a full removal: if the other holders let go in the meantime, it closes the catalog.
    if (!RemoveReference(handle).IsSuccessful()) {
      TESK_LOG_WARNING(kCatalogManagerLogTag, "Failed to release catalog, catalog_handle=%zu",
                       static_cast<std::size_t>(handle));
    }
  }
  return *first_error;
}

// The storage is a member of the manager, so the pointer is good only as long as the manager
// lives.
LinkedCatalogsStorage* CatalogManager::GetLinkedCatalogsStorage() { return &linked_catalogs_storage_; }

}  // namespace tesk::quellan::datastore
