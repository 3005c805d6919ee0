// The questions callers ask about the catalogs a server has opened: handles
// and lists, latest versions and release times, configurations, layer
// descriptors and names, and whether a tile is cached.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/src/ServerOperationLine.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

// Answers questions about catalogs either on the spot, as GetCatalogHandle, GetCatalogs and
// IsCached do, or later through a callback. Apart from GetLatestVersion, the later answers go
// through pending_contexts_, where an execute lambda begins the work and, where the caller's form
// differs, a convert lambda translates the result. GetLatestVersion calls the catalog directly and
// guards its callback with an OwedAnswer. Methods that return a StartAnswer refuse by return
// value, while the void ones refuse through the callback.
constexpr char kDataStoreServerImplQueriesLogTag[] = "DataStoreServer";
constexpr std::uint32_t kQueryPriority = 500;
constexpr char kLatestVersion[] = "GetLatestVersion";

using logging::Level;

}  // namespace

// An empty result means either that the server is not initialized or that no catalog was found;
// only the first is logged here. With add_reference set, the caller holds a reference to give back
// through ReleaseCatalog.
std::optional<CatalogHandle> DataStoreServerImpl::GetCatalogHandle(const std::string& vkn,
                                                                   std::optional<std::int64_t> version,
                                                                   bool add_reference) {
  if (!IsInitialized()) {
    // A version that was not given shows as -1 in the line.
    TESK_LOG_ERROR(kDataStoreServerImplQueriesLogTag,
                   "Failed to get catalog handle, the server is not initialized, vkn='%s', version=%lld", vkn.c_str(),
                   static_cast<long long>(version.value_or(-1)));
    return std::nullopt;
  }
  return catalog_manager_->FindCatalog(vkn, version, add_reference);
}

// Entries come in the order of catalogs_, by vkn and then version, whatever the order of handles.
// A handle that is not open is left out without an error, so the result can be shorter than the
// list asked for.
std::vector<CatalogListEntry> DataStoreServerImpl::GetCatalogs(const std::vector<CatalogHandle>& handles) {
  std::vector<CatalogListEntry> entries;
  std::shared_lock lock(catalog_lock_);
  for (const auto& [key, handle] : catalogs_) {
    // An empty list is no filter and returns every entry. With entries for handles 1, 2 and 3,
    // asking for 3, 9 and 1 gives those of 1 and 3.
    if (handles.empty() || std::find(handles.begin(), handles.end(), handle) != handles.end()) {
      entries.push_back(CatalogListEntry{handle, key.first, key.second});
    }
  }
  return entries;
}

// The whole call is a try block: a throw before the callback is owed (out
// of memory while the catalog is looked up) refuses the call, unanswered.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetLatestVersion(CatalogHandle handle,
                                                                             Base::VersionCallback callback) try {
  RequestTagScope scope("GetLatestVersion");
  // Only an address for the log lines: the lambda below keeps this plain pointer, so it does not
  // reach into the server when the answer comes.
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetLatestVersion", "Not initialized", self, handle);
    return Error::kPreconditionFailed;
  }
  if (!IsOnline()) {
    LogOperationLine(Level::kError, "GetLatestVersion", "Offline", self, handle);
    return Error::kOffline;
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_->GetCatalog(handle);
  if (!catalog) {
    LogOperationLine(Level::kWarning, "GetLatestVersion", "Catalog not found", self, handle);
    return Error::kUnknownCatalogHandle;
  }
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  // The caller's callback is owed one answer from here on; the catalog's
  // answer and every path that breaks off answer it, the first only.
  using VersionResponse = client::ApiResponse<std::int64_t, Error>;
  // owed and context live outside the try so that its handler can tell how far the start came:
  // without owed the callback was never moved, and without context no read can have begun.
  std::shared_ptr<OwedAnswer<VersionResponse>> owed;
  std::optional<client::CancellationContext> context;
  try {
    owed = std::make_shared<OwedAnswer<VersionResponse>>(std::move(callback));
    context.emplace();
    // Made before the read starts: once it may answer, nothing here throws.
    client::CancellationToken token = MakeCancellationToken(*context);
    // The lambda shares owed, so the answer can still be given after this method has returned and
    // its locals are gone.
    catalog->GetLatestVersion(*context, [self, handle, owed](dataservice::read::CatalogVersionResponse response) {
      if (response.IsSuccessful()) {
        owed->Answer(response.GetResult().GetVersion(), kDataStoreServerImplQueriesLogTag, kLatestVersion);
        return;
      }
      const Error error = ToDataStoreError(response.GetError().GetErrorCode());
      try {
        LogOperationLine(Level::kWarning, "GetLatestVersion", FailedOutcome(error), self, handle);
      } catch (const std::bad_alloc&) {
        // The line is dropped; the answer below is owed all the same, and
        // nothing else would give it.
        ::tesk::thread::NoteOutOfMemory();
      }
      // The platform's words go with the code: "out of memory" tells the
      // caller more than kUnknown alone. Should even their copy not fit in
      // memory, the code goes alone.
      VersionResponse failed(error);
      try {
        failed = VersionResponse(error, std::string(response.GetError().GetMessage()));
      } catch (const std::bad_alloc&) {
        thread::NoteOutOfMemory();
      }
      owed->Answer(std::move(failed), kDataStoreServerImplQueriesLogTag, kLatestVersion);
    });
    return token;
  } catch (...) {
    const std::string cause = thread::LogCaughtException(kDataStoreServerImplQueriesLogTag, kLatestVersion,
                                                         "could not be started, so it ends with an error");
    if (!owed) {
      return MakeThrownResponse<Base::StartAnswer>(cause);  // the callback, untouched, is never called
    }
    // Take claims the single answer. If the read has already given it, a returned error would tell
    // the caller a second outcome, so an empty token goes back instead. If the claim succeeds, a
    // late answer from the read no longer reaches the callback.
    if (!owed->Take()) {
      return client::CancellationToken();  // answered on the way
    }
    // Nothing answered: the call refuses, and the read it may have begun
    // answers nobody now.
    if (context) {
      // The cancel may throw as well, and an exception leaving this handler would end in the outer
      // one with a different cause. RunOrFail keeps it inside, so the first cause is the one
      // returned.
      thread::RunOrFail(
          kDataStoreServerImplQueriesLogTag, "GetLatestVersion: cancelling the read that could not be started",
          [&] { context->CancelOperation(); }, [](const std::string& /*cause, logged*/) {});
    }
    return MakeThrownResponse<Base::StartAnswer>(cause);
  }
} catch (...) {
  return MakeThrownResponse<Base::StartAnswer>(thread::LogCaughtException(
      kDataStoreServerImplQueriesLogTag, kLatestVersion, "could not be started, so it ends with an error"));
}

// Refuses by return value only when the server is not initialized; an unknown handle, a failed
// task and a cancel come through the callback. Being offline is not tested here.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetLayerNames(CatalogHandle handle,
                                                                          LayerNamesRequest request,
                                                                          Base::LayerNamesCallback callback) {
  RequestTagScope scope("GetLayerNames");
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetLayerNames", "Not initialized", static_cast<const void*>(this), handle);
    return Error::kPreconditionFailed;
  }
  // The bundle manager answers an unknown handle itself, so no catalog lock
  // is held: a start that fails answers on this thread, where a callback
  // may let go of the last client, whose release takes that lock.
  client::CancellationContext context;
  // This form of execute is given only the completion, so it captures the context itself. It has
  // to be the one the token is made from, or a cancel would not reach the bundle manager.
  auto execute = [this, handle, request = std::move(request),
                  context](std::function<void(BundleManager::LayerNamesResponse)> completion) {
    // Built before task, which moves completion away: in the other order this lambda would copy a
    // moved-from function and could not answer for a failed task.
    auto failed = [completion](Error /*kUnknown*/, const std::string& cause) {
      completion(MakeThrownResponse<BundleManager::LayerNamesResponse>(cause));
    };
    auto task = [bundle_manager = bundle_manager_, handle, request, context,
                 completion = std::move(completion)](TaskOutcome outcome) {
      // A task called with an unsuccessful outcome does no work but still answers, as cancelled,
      // so the caller is not left waiting.
      if (!outcome.IsSuccessful()) {
        completion(Error::kRequestCancelled);
        return;
      }
      bundle_manager->GetLayerNames(handle, request, context, completion);
    };
    return ScheduleAnsweringTask(scheduler_, pending_requests_, std::move(task), std::move(failed), kQueryPriority);
  };
  // Made before the request starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  pending_contexts_.Add(context, std::move(execute), std::move(callback), client::OnlineIfNotFound);
  return token;
}

// Returns nothing, so refusals also go to the callback, on the caller's thread and before this
// method returns. The context comes from the caller, who cancels through it; no token is made
// here.
void DataStoreServerImpl::GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                                     Base::LayerGroupConfigurationCallback callback,
                                                     client::CancellationContext context,
                                                     client::FetchOptions fetch_option) {
  RequestTagScope scope("GetLayerGroupConfiguration");
  scope.SetLayerGroup(layer_group);
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetLayerGroupConfiguration", "Not initialized", self, handle, layer_group,
                     fetch_option);
    callback(Error::kPreconditionFailed);
    return;
  }
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    LogOperationLine(Level::kWarning, "GetLayerGroupConfiguration", "Catalog not found", self, handle, layer_group,
                     fetch_option);
    callback(Error::kUnknownCatalogHandle);
    return;
  }
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  // The callback moves in here, so a direct refusal has to stay above this line. A failed read is
  // logged with the same details as the refusals before its code is passed on.
  auto convert = [self, handle, layer_group, fetch_option,
                  callback = std::move(callback)](UlvoCatalog::ConfigurationDataResponse response) {
    if (response.IsSuccessful()) {
      callback(response.GetResult().layer_group_configuration);
      return;
    }
    const Error error = response.GetError();
    LogOperationLine(Level::kWarning, "GetLayerGroupConfiguration", FailedOutcome(error), self, handle, layer_group,
                     fetch_option);
    callback(error);
  };
  // The shared pointer keeps the catalog alive until the request has begun, even if its handle is
  // released meanwhile. Unlike in GetLayerNames, the context arrives as an argument from
  // pending_contexts_.
  auto execute = [catalog, layer_group, fetch_option](
                     client::CancellationContext request_context,
                     std::function<void(UlvoCatalog::ConfigurationDataResponse)> completion) {
    catalog->GetLayerGroupConfiguration(layer_group, fetch_option, std::move(request_context), std::move(completion));
  };
  pending_contexts_.Add(std::move(context), std::move(execute), std::move(convert), client::OnlineIfNotFound);
}

void DataStoreServerImpl::GetCatalogConfiguration(CatalogHandle handle, Base::CatalogConfigurationCallback callback,
                                                  client::CancellationContext context,
                                                  client::FetchOptions fetch_option) {
  RequestTagScope scope("GetCatalogConfiguration");
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetCatalogConfiguration", "Not initialized", self, handle, fetch_option);
    callback(Error::kPreconditionFailed);
    return;
  }
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    LogOperationLine(Level::kWarning, "GetCatalogConfiguration", "Catalog not found", self, handle, fetch_option);
    callback(Error::kUnknownCatalogHandle);
    return;
  }
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  auto convert = [self, handle, fetch_option,
                  callback = std::move(callback)](UlvoCatalog::CatalogConfigurationResponse response) {
    // Success alone is not enough: a response without a configuration goes the way of a failure,
    // so the callback is never handed a null pointer as a result.
    if (response.IsSuccessful() && response.GetResult()) {
      callback(std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>(response.GetResult()));
      return;
    }
    // A success without a configuration maps its code (none) like a failure.
    const Error error = ToDataStoreError(response.GetError().GetErrorCode());
    LogOperationLine(Level::kWarning, "GetCatalogConfiguration", FailedOutcome(error), self, handle, fetch_option);
    callback(error);
  };
  auto execute = [catalog, fetch_option](client::CancellationContext request_context,
                                         std::function<void(UlvoCatalog::CatalogConfigurationResponse)> completion) {
    catalog->GetCatalogConfiguration(fetch_option, std::move(request_context), std::move(completion));
  };
  pending_contexts_.Add(std::move(context), std::move(execute), std::move(convert), fetch_option);
}

// The callback takes the catalog's own response, so there is no convert step, and a failed read
// reaches the caller without a log line from this method; only the refusals are logged.
void DataStoreServerImpl::GetLayerDescriptors(CatalogHandle handle, MutableLayerDescriptorsCallback callback,
                                              client::CancellationContext context,
                                              client::FetchOptions fetch_option) {
  RequestTagScope scope("GetLayerDescriptors");
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetLayerDescriptors", "Not initialized", self, handle, fetch_option);
    callback(Error::kPreconditionFailed);
    return;
  }
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    LogOperationLine(Level::kWarning, "GetLayerDescriptors", "Catalog not found", self, handle, fetch_option);
    callback(Error::kUnknownCatalogHandle);
    return;
  }
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  auto execute = [catalog, fetch_option](client::CancellationContext request_context,
                                         std::function<void(UlvoCatalog::LayerDescriptorsResponse)> completion) {
    catalog->GetLayerDescriptors(fetch_option, std::move(request_context), std::move(completion));
  };
  pending_contexts_.Add<UlvoCatalog::LayerDescriptorsResponse>(std::move(context), std::move(execute),
                                                                std::move(callback), client::OnlineIfNotFound);
}

// Answers at once, without a callback. A false stands for a tile that is not cached as well as for
// an uninitialized server or an unknown handle; only the log tells these apart.
bool DataStoreServerImpl::IsCached(CatalogHandle handle, const TileCacheRequest& request) {
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "IsCached", "Not initialized", self, handle);
    return false;
  }
  const std::shared_ptr<UlvoCatalog> catalog =
      std::dynamic_pointer_cast<UlvoCatalog>(catalog_manager_->GetCatalog(handle));
  if (!catalog) {
    LogOperationLine(Level::kWarning, "IsCached", "Catalog not found", self, handle);
    return false;
  }
  // Only an index already in the cache is used. Without one, the bundle steps are skipped and the
  // lookup of the single tile at the end decides.
  const UlvoCatalog::IndexCacheResponse index = catalog->GetIndexFromCache(request.layer_group);
  RequestTagScope scope(catalog->GetVkn(), catalog->GetVersion(), request.layer_group, request.tile_key);
  if (index.IsSuccessful() && index.GetResult()) {
    const Bundle bundle = index.GetResult()->FindBundle(request.tile_key);
    // A root id of 0 stands for no bundle found in the index, and the answer is then false without
    // a lookup of the tile itself.
    if (bundle.root_tile_id == 0) {
      return false;
    }
    // A bundle is a partition of the layer named after its layer group,
    // identified by its root tile.
    const std::string bundle_id = geo::TileKey::FromQuadKey64(bundle.root_tile_id).ToTileId();
    // A cached bundle settles the question. One that is not cached does not, since the tile may
    // still be cached on its own, which the last line checks.
    if (catalog->IsPartitionCached(request.layer_group, bundle_id)) {
      return true;
    }
  }
  return catalog->IsTileCached(request.layer_group, request.tile_key);
}

// Asks for the release time of the version this catalog is opened at, not of its latest one.
// Unlike GetLatestVersion, it does not require the server to be online.
DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::GetVersionReleaseTimePoint(
    CatalogHandle handle, Base::ReleaseTimeCallback callback) {
  const void* self = this;
  if (!IsInitialized()) {
    LogOperationLine(Level::kError, "GetVersionReleaseTimePoint", "Not initialized", self, handle);
    return Error::kPreconditionFailed;
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_->GetCatalog(handle);
  if (!catalog) {
    LogOperationLine(Level::kWarning, "GetVersionReleaseTimePoint", "Catalog not found", self, handle);
    return Error::kUnknownCatalogHandle;
  }
  RequestTagScope catalog_scope(catalog->GetVkn(), catalog->GetVersion());
  client::CancellationContext context;
  auto convert = [handle, callback = std::move(callback)](Catalog::TimePointResponse response) {
    // A null callback is accepted: the request still runs, and its result is dropped.
    if (!callback) {
      return;
    }
    if (response.IsSuccessful()) {
      callback(response.GetResult());
      return;
    }
    // Mapping happens here for every failure, a cancelled task included, because the ApiError the
    // task below answers with also passes through this lambda.
    const Error error = ToDataStoreError(response.GetError().GetErrorCode());
    TESK_LOG_WARNING(kDataStoreServerImplQueriesLogTag,
                     "Failed to get catalog version release time point, catalog_handle=%zu, error=%s",
                     static_cast<std::size_t>(handle), ErrorToString(error).c_str());
    callback(error);
  };
  // The task shares the catalog: one released before the task runs stays
  // alive until it has answered.
  auto execute = [this, catalog, context](std::function<void(Catalog::TimePointResponse)> completion) {
    // As in GetLayerNames, completion is copied here before task moves it away.
    auto failed = [completion](Error /*kUnknown*/, const std::string& cause) {
      completion(MakeThrownResponse<Catalog::TimePointResponse>(cause));
    };
    auto task = [catalog, context, completion = std::move(completion)](TaskOutcome outcome) {
      if (!outcome.IsSuccessful()) {
        completion(client::ApiError::Cancelled());
        return;
      }
      catalog->GetVersionReleaseTimePoint(context, catalog->GetVersion(), completion);
    };
    return ScheduleAnsweringTask(scheduler_, pending_requests_, std::move(task), std::move(failed), kQueryPriority);
  };
  // Made before the request starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  // The context is copied and not moved, because the token, the scheduled task and this entry have
  // to act on the same one.
  pending_contexts_.Add(context, std::move(execute), std::move(convert), client::OnlineIfNotFound);
  return token;
}

}  // namespace tesk::quellan::datastore
