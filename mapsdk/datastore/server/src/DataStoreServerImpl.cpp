#include "mapsdk/datastore/server/DataStoreServerImpl.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/GeneratedTypes.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplLogTag[] = "DataStoreServer";

const char* BoolText(bool value) { return value ? "true" : "false"; }

const char* ModeName(bool online) { return online ? "online" : "offline"; }

/// A cache path that names no folder a cache could be made in: an empty
/// one, or one where something other than a folder stands. A path that
/// does not exist yet is fine: the cache makes it.
bool IsUnusableCachePath(const std::optional<std::string>& path) {
  if (!path) {
    return false;
  }
  if (path->empty()) {
    return true;
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(*path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::shared_ptr<::quellan::decoder::AbstractSchemaDecoder> DecoderOf(const PreparedServerSettings& settings) {
  // Before the server serves anything, whichever decoder it has: no later
  // call of the server may meet protobuf's first-use builds.
  ::quellan::decoder::BuildGeneratedTypes();
  if (settings.decoder) {
    return settings.decoder;
  }
  return std::make_shared<::quellan::decoder::DefaultSchemaDecoder>();
}

}  // namespace

DataStoreServerImpl::DataStoreServerImpl(DataStoreServerSettings settings)
    : DataStoreServerImpl(std::move(settings), Parts()) {}

DataStoreServerImpl::DataStoreServerImpl(DataStoreServerSettings settings, Parts parts)
    : settings_(PrepareSettings(settings)),
      scheduler_(parts.server_task_scheduler ? parts.server_task_scheduler : settings_.server_task_scheduler),
      decoder_(DecoderOf(settings_)),
      catalog_manager_(parts.make_catalog_manager
                           ? parts.make_catalog_manager(settings_)
                           : std::make_shared<CatalogManager>(static_cast<const DataStoreServerSettings&>(settings_))),
      bundle_manager_(parts.make_bundle_manager
                          ? parts.make_bundle_manager(catalog_manager_.get(), decoder_, settings_.political_view_iso_id)
                          : std::make_shared<BundleManager>(catalog_manager_.get(), decoder_,
                                                            settings_.political_view_iso_id)),
      pending_requests_(std::make_shared<client::PendingRequests>()),
      cache_update_manager_(std::make_shared<CacheUpdateManager>(*catalog_manager_, settings_)),
      pending_linked_tiles_(std::make_shared<PendingLinkedTiles>()),
      assets_cache_(settings_.assets_cache_size) {
  TESK_LOG_INFO(kDataStoreServerImplLogTag,
                "Server created, mutable_cache=%s, protected_cache=%s, political_view_iso_id=%s, this=%p",
                BoolText(settings_.cache_settings.disk_path_mutable.has_value()),
                BoolText(settings_.cache_settings.disk_path_protected.has_value()),
                settings_.political_view_iso_id ? settings_.political_view_iso_id->c_str() : "none",
                static_cast<const void*>(this));
  if (!settings.decoder) {
    TESK_LOG_INFO(kDataStoreServerImplLogTag, "No schema decoder set, default decoder used");
  }
}

DataStoreServerImpl::~DataStoreServerImpl() {
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "Server destruction called, this=%p", static_cast<const void*>(this));
  // Each step runs whatever the one before met: a step that runs out of
  // memory is logged, and the shutdown goes on (a throw out of a destructor
  // would end the process).
  const auto step = [](const char* name, auto&& run) {
    thread::RunOrFail(kDataStoreServerImplLogTag, name, run, [](const std::string&) {});
  };
  step("The update manager's cancel", [this] { cache_update_manager_->CancelAll(); });
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "CacheUpdateManager cleared, this=%p", static_cast<const void*>(this));
  step("The catalog manager's shutdown", [this] { catalog_manager_->Shutdown(); });
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "CatalogManager cleared, this=%p", static_cast<const void*>(this));
  step("The server's task wait", [this] { pending_requests_->CancelAllAndWait(std::chrono::milliseconds(60000)); });
  step("The server's request wait", [this] { pending_contexts_.CancelAllAndWait(PendingContexts::kDefaultWaitBound); });
  // Loads that were still answering may have queued the fetch of their
  // linked layer groups meanwhile; those tasks refer to this server.
  step("The server's task wait", [this] { pending_requests_->CancelAllAndWait(std::chrono::milliseconds(60000)); });
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "Server destroyed, this=%p", static_cast<const void*>(this));
}

void DataStoreServerImpl::SetCachesUnopened(Error error, std::string reason) {
  {
    std::lock_guard<std::mutex> lock(caches_unopened_mutex_);
    caches_unopened_error_ = error;
    caches_unopened_reason_ = std::move(reason);
  }
  caches_unopened_.store(true);
}

client::ApiResponse<CatalogHandle, Error> DataStoreServerImpl::NotInitializedAnswer() const {
  if (!caches_unopened_.load()) {
    return Error::kPreconditionFailed;
  }
  std::lock_guard<std::mutex> lock(caches_unopened_mutex_);
  return {caches_unopened_error_, caches_unopened_reason_};
}

std::string DataStoreServerImpl::InitializeFailureReason() const {
  if (!caches_unopened_.load()) {
    return std::string();
  }
  std::lock_guard<std::mutex> lock(caches_unopened_mutex_);
  return caches_unopened_reason_;
}

Error DataStoreServerImpl::Initialize() {
  if (initialized_.load()) {
    TESK_LOG_WARNING(kDataStoreServerImplLogTag, "Server already initialized");
    return Error::kNone;
  }
  if (!settings_.task_scheduler) {
    logging::Log::LogMessage(logging::Level::kFatal, kDataStoreServerImplLogTag,
                             "Server initialization failed, please provide the scheduler");
    return Error::kPreconditionFailed;
  }
  if (!settings_.network) {
    logging::Log::LogMessage(logging::Level::kFatal, kDataStoreServerImplLogTag,
                        "Server initialization failed, please provide network instance");
    return Error::kPreconditionFailed;
  }
  // Refused before anything opens: with such a path the caches would stay
  // unopened, and every later load fail for a storage the caller never
  // heard of.
  for (const auto& [kind, path] : {std::pair{"mutable", &settings_.cache_settings.disk_path_mutable},
                                   std::pair{"protected", &settings_.cache_settings.disk_path_protected}}) {
    if (IsUnusableCachePath(*path)) {
      std::string reason = std::string("the ") + kind + " cache path is not a folder a cache can use, path='" +
                           **path + "'";
      logging::Log::LogMessage(logging::Level::kFatal, kDataStoreServerImplLogTag,
                               "Cache initialization failed, " + reason);
      SetCachesUnopened(Error::kCacheIO, std::move(reason));
      return Error::kCacheIO;
    }
  }
  Error result = catalog_manager_->CreateCaches();
  if (result == Error::kCacheIO) {
    logging::Log::LogMessage(logging::Level::kFatal, kDataStoreServerImplLogTag,
                        "Cache initialization failed, please provide valid cache path");
    SetCachesUnopened(Error::kCacheIO, catalog_manager_->CacheOpenFailureReason());
    return Error::kCacheIO;
  }
  if (result == Error::kUnknown) {
    // Out of memory as the caches opened: the path is not at fault, and a
    // later call tries again.
    std::string reason = catalog_manager_->CacheOpenFailureReason();
    logging::Log::LogMessage(logging::Level::kFatal, kDataStoreServerImplLogTag,
                             "Cache initialization failed, " + reason);
    SetCachesUnopened(Error::kUnknown, std::move(reason));
    return Error::kUnknown;
  }
  const bool has_protected_path = settings_.cache_settings.disk_path_protected.has_value();
  const bool manager_initialized = cache_update_manager_->IsInitialized();
  if (has_protected_path && !manager_initialized) {
    const Error manager_result = cache_update_manager_->Initialize();
    if (manager_result != Error::kNone) {
      result = manager_result;
    }
  } else {
    TESK_LOG_INFO(kDataStoreServerImplLogTag,
                  "CacheUpdateManager initialization skipped, protected_path_has_value = %s, "
                  "cache_update_manager_initialized = %s",
                  BoolText(has_protected_path), BoolText(manager_initialized));
  }
  initialized_.exchange(true);
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "Server initialized");
  return result;
}

bool DataStoreServerImpl::IsInitialized() const { return initialized_.load(); }

bool DataStoreServerImpl::IsOnline() const { return online_.load(); }

Error DataStoreServerImpl::SetNetworkMode(bool online) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag, "Failed to set server to %s mode, the server is not initialized",
                   ModeName(online));
    return Error::kPreconditionFailed;
  }
  std::lock_guard lock(network_mode_mutex_);
  if (online_.exchange(online) == online) {
    TESK_LOG_INFO(kDataStoreServerImplLogTag, "DataStoreServer is already in the %s mode", ModeName(online));
    return Error::kNone;
  }
  catalog_manager_->SetOnline(online);
  cache_update_manager_->SetOnline(online);
  if (!online) {
    pending_contexts_.CancelPending();
  }
  TESK_LOG_INFO(kDataStoreServerImplLogTag, "DataStoreServer is set to the %s mode", ModeName(online));
  return Error::kNone;
}

std::uint64_t DataStoreServerImpl::SetCacheSize(std::uint64_t size_in_bytes) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag, "Failed to set cache size, the server is not initialized");
    return 0;
  }
  const std::shared_ptr<GeneralizedCache> cache = catalog_manager_->GetGeneralizedCache();
  if (!cache) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag, "Failed to get cache while trying to set cache size");
    return 0;
  }
  return cache->Resize(size_in_bytes);
}

bool DataStoreServerImpl::SetTokenProvider(CatalogHandle handle,
                                           client::AuthenticationSettings::TokenProviderCallback provider) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag,
                   "Failed to set token provider, the server is not initialized, catalog_handle=%zu",
                   static_cast<std::size_t>(handle));
    return false;
  }
  return catalog_manager_->SetTokenProvider(handle, std::move(provider));
}

void DataStoreServerImpl::NoteCacheUpdateManagerRequest() const {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag, "Failed to get cache update manager, the server is not initialized");
  }
}

std::shared_ptr<AbstractCacheUpdateManager> DataStoreServerImpl::ShareCacheUpdateManager(
    const std::shared_ptr<DataStoreServerImpl>& impl) {
  return std::shared_ptr<AbstractCacheUpdateManager>(impl, impl->cache_update_manager_.get());
}

::quellan::decoder::AbstractSchemaDecoder* DataStoreServerImpl::GetDecoder() {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLogTag, "Failed to get decoder, the server is not initialized");
  }
  return decoder_.get();
}

}  // namespace tesk::quellan::datastore
