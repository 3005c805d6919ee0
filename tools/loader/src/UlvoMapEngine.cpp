#include "tools/loader/UlvoMapEngine.h"

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "mapsdk/datastore/client/AsyncResult.h"
#include "mapsdk/datastore/client/ClientCatalogSettings.h"
#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/client/DataStoreClientSettings.h"
#include "mapsdk/datastore/client/TileLoadRequest.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/TokenProviderSettings.h"
#include "platform/cache/CacheSettings.h"
#include "platform/cache/CacheType.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/ExponentialBackdownStrategy.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/http/NetworkFactory.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/TaskScheduler.h"
#include "tools/loader/AddCatalogToServer.h"
#include "tools/loader/DataStoreServerBuilder.h"
#include "tools/loader/DirectEndpointProvider.h"
#include "tools/loader/UnmadeConnectionWatch.h"

namespace sorv::maps::ulvo {
namespace {

namespace datastore = tesk::quellan::datastore;

constexpr const char* kEngineLogTag = "UlvoMapEngineImpl";
constexpr std::size_t kEngineThreadCount = 4;
constexpr std::size_t kEngineRequestCount = 10;
constexpr std::uint64_t kClientCacheCapacity = 64;

// `shortage` as AccessKeyCredentials::ReadFromFile gives it.
std::optional<tesk::authentication::AccessKeyCredentials> ReadCredentials(const UlvoEngineSettings& settings,
                                                                          int& shortage) {
  shortage = 0;
  if (!settings.access_key_id.empty() && !settings.access_key_secret.empty()) {
    return tesk::authentication::AccessKeyCredentials(settings.access_key_id, settings.access_key_secret);
  }
  return tesk::authentication::AccessKeyCredentials::ReadFromFile(settings.credentials_path, shortage);
}

tesk::cache::CacheSettings EngineCacheSettings(const std::string& cache_root) {
  tesk::cache::CacheSettings settings;
  settings.disk_path_mutable = cache_root + "/MutableCache";
  settings.max_disk_storage = 32ull * 1024 * 1024;
  settings.max_chunk_size = 32ull * 1024 * 1024;
  settings.enforce_immediate_flush = true;
  settings.max_file_size = 2ull * 1024 * 1024;
  settings.max_memory_cache_size = 1024ull * 1024;
  // A damaged cache file then reads as a miss rather than as a wrong value.
  settings.open_options = tesk::cache::kVerifyChecksums;
  settings.eviction_policy = tesk::cache::kEvictionLru;
  settings.compression = 1;
  settings.disk_path_protected = cache_root + "/ProtectCache";
  return settings;
}

tesk::client::RetrySettings EngineRetrySettings() {
  tesk::client::RetrySettings settings;
  settings.max_attempts = 6;
  settings.timeout = 180;
  settings.connection_timeout = 30000;
  settings.transfer_timeout = 120000;
  settings.initial_backdown_period = 200;
  settings.backdown_strategy = tesk::client::ExponentialBackdownStrategy();
  settings.retry_condition = tesk::client::DefaultRetryCondition;
  return settings;
}

// The thread pool of one tile's data store, owned by the tile's load alone:
// the data store holds only a handle that forwards to it. So the data
// store's last reference may go on any thread, even on a worker of the pool,
// and the load still joins every worker when this is destroyed; a task handed
// over after that is dropped, which answers it as cancelled.
class TilePool {
 public:
  explicit TilePool(std::size_t thread_count)
      : pool_(tesk::client::TeskClientSettingsFactory::CreateDefaultTaskScheduler(thread_count)),
        handle_(std::make_shared<Handle>(pool_.get())) {}

  ~TilePool() {
    handle_->Cut();
    pool_.reset();
    // A worker that let go of the data store's last reference while it still
    // owed answers handed the shutdown to a thread of its own: the load is
    // over only once that has ended too.
    tesk::quellan::datastore::ShutdownHandOver::WaitForHandedOver();
  }

  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;

  std::shared_ptr<tesk::thread::TaskScheduler> Scheduler() const { return handle_; }

 private:
  class Handle final : public tesk::thread::TaskScheduler {
   public:
    explicit Handle(tesk::thread::TaskScheduler* pool) : pool_(pool) {}

    using tesk::thread::TaskScheduler::EnqueueTask;
    void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
      CallFuncType dropped;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pool_ != nullptr) {
          pool_->EnqueueTask(std::move(task), priority);
          return;
        }
        dropped = std::move(task);
      }
      // Destroyed outside the lock: a dropped task may hand over another.
      dropped = nullptr;
    }

    void Cut() {
      std::lock_guard<std::mutex> lock(mutex_);
      pool_ = nullptr;
    }

   private:
    std::mutex mutex_;
    tesk::thread::TaskScheduler* pool_;
  };

  std::unique_ptr<tesk::thread::TaskScheduler> pool_;
  std::shared_ptr<Handle> handle_;
};

}  // namespace

class UlvoMapEngine::UlvoMapEngineImpl : public std::enable_shared_from_this<UlvoMapEngineImpl> {
 public:
  UlvoMapEngineImpl(const UlvoEngineSettings& settings, DataStoreServerFactory make_server)
      : settings_(settings), make_server_(std::move(make_server)) {
    if (!endpoint_.IsConfigured()) {
      TESK_LOG_ERROR(kEngineLogTag, "No platform is configured, so every tile fails: %s",
                     endpoint_.GetProblem().c_str());
    }
  }

  TileLoadResponse LoadTile(const tesk::geo::TileKey& key, const std::vector<std::string>& layers) {
    unmade_connection_reason_.clear();
    const UnmadeConnectionWatch watch;
    TileLoadResponse response = LoadTileWatched(key, layers, watch);
    // The tile's data store, with its network, is gone by now: no request
    // of the tile is still on its way.
    unmade_connection_reason_ = watch.Reason();
    return response;
  }

  std::string UnmadeConnectionReason() const { return unmade_connection_reason_; }

 private:
  TileLoadResponse LoadTileWatched(const tesk::geo::TileKey& key, const std::vector<std::string>& layers,
                                   const UnmadeConnectionWatch& watch) {
    if (!endpoint_.IsConfigured()) {
      // Said once when the engine was made; the tile fails as a load does.
      return datastore::Error::kPreconditionFailed;
    }

    int shortage = 0;
    std::optional<tesk::authentication::AccessKeyCredentials> credentials = ReadCredentials(settings_, shortage);
    if (!credentials) {
      // The file is named so the user knows where to look; what it holds
      // is never logged.
      const std::string file = settings_.credentials_path.empty()
                                   ? tesk::authentication::AccessKeyCredentials::GetDefaultPath()
                                   : settings_.credentials_path;
      if (shortage != 0) {
        // Not the key's fault: loading without it would only be refused
        // access. The tile fails as one that cannot start, naming why.
        std::string reason = "the credentials in " + file + " could not be read: " + std::strerror(shortage);
        TESK_LOG_ERROR(kEngineLogTag, "The credentials in %s could not be read: %s", file.c_str(),
                       std::strerror(shortage));
        return TileLoadResponse(datastore::Error::kPreconditionFailed, std::move(reason));
      }
      TESK_LOG_ERROR(kEngineLogTag, "No valid authentication credentials found in %s.", file.c_str());
    } else if (credentials->endpoint_url.empty()) {
      SayOnceWhenNoTokenEndpoint();
    }
    tesk::cache::CacheSettings cache_settings = EngineCacheSettings(settings_.cache_root);
    tesk::client::RetrySettings retry_settings = EngineRetrySettings();

    // Declared in build order, so that the data store is torn down in the
    // reverse order also when something throws: the client before the
    // server, the server before the pool, whose workers are joined on this
    // thread before LoadTile returns.
    TilePool pool(kEngineThreadCount);
    std::shared_ptr<tesk::thread::TaskScheduler> scheduler = pool.Scheduler();
    // Every request of the tile's data store, its sign-in too, goes through
    // this network, owned by the server alone. A network that cannot be
    // made (no memory for it) fails the tile with its own cause, not as a
    // server without a network.
    tesk::http::NetworkCreationSettings network_settings;
    network_settings.max_requests_count = kEngineRequestCount;
    std::shared_ptr<datastore::AbstractDataStoreServer> server =
        MakeServer(cache_settings, scheduler, watch.Watch(tesk::http::CreateDefaultNetwork(network_settings)),
                   retry_settings);
    server->SetNetworkMode(true);
    // Only the server's own log lines come of this.
    (void)server->GetAvailableVersion(settings_.catalog_vkn, tesk::cache::CacheType::kProtected);

    auto client = std::make_unique<datastore::DataStoreClient>(server,
                                                               datastore::DataStoreClientSettings{kClientCacheCapacity});
    const auto server_catalog =
        AddCatalogToServer(*server, settings_.catalog_vkn, settings_.catalog_version, std::move(credentials));
    if (!server_catalog.IsSuccessful()) {
      TESK_LOG_ERROR(kEngineLogTag, "Failed to add catalog to server: %s%s%s",
                     datastore::ErrorToString(server_catalog.GetError()).c_str(),
                     server_catalog.GetReason().empty() ? "" : ": ", server_catalog.GetReason().c_str());
      // A load without the catalog could only answer that no catalog
      // resolved: the tile fails with the reason the catalog is missing
      // (a cache that cannot be opened, say).
      return TileLoadResponse::FailedLike(server_catalog);
    }
    datastore::ClientCatalogSettings client_catalog_settings;
    client_catalog_settings.version = settings_.catalog_version;
    const auto client_catalog = client->AddCatalog(settings_.catalog_vkn, std::move(client_catalog_settings));
    if (!client_catalog.IsSuccessful()) {
      TESK_LOG_ERROR(kEngineLogTag, "Failed to add catalog to client: %s",
                     datastore::ErrorToString(client_catalog.GetError()).c_str());
    }

    TileLoadResponse response = Load(*client, key, layers);
    client.reset();
    server.reset();
    scheduler.reset();
    return response;
  }

  // Credentials without a token endpoint in a build that names no default:
  // every sign-in is refused, which the run says once, naming the file.
  void SayOnceWhenNoTokenEndpoint() {
    const bool from_file = settings_.access_key_id.empty() || settings_.access_key_secret.empty();
    if (!from_file || !std::string_view(tesk::authentication::kDefaultTokenEndpointUrl).empty()) {
      return;
    }
    std::call_once(no_token_endpoint_said_, [this] {
      const std::string file = settings_.credentials_path.empty()
                                   ? tesk::authentication::AccessKeyCredentials::GetDefaultPath()
                                   : settings_.credentials_path;
      TESK_LOG_ERROR(kEngineLogTag,
                     "No token endpoint: %s holds no varnok.token.endpoint.url and this build names no default, so "
                     "the platform refuses every tile.",
                     file.c_str());
    });
  }

  std::shared_ptr<datastore::AbstractDataStoreServer> MakeServer(
      tesk::cache::CacheSettings& cache_settings, const std::shared_ptr<tesk::thread::TaskScheduler>& scheduler,
      const std::shared_ptr<tesk::http::Network>& network, tesk::client::RetrySettings& retry_settings) const {
    // The builder holds the scheduler and the network too; it goes before
    // the load starts.
    DataStoreServerBuilder builder;
    builder.WithCacheSettings(tesk::cache::CacheSettings(cache_settings))
        .WithTaskScheduler(scheduler)
        .WithNetwork(network)
        .WithRetrySettings(std::move(retry_settings));
    std::shared_ptr<datastore::AbstractDataStoreServer> server = builder.Build(make_server_);
    if (!server) {
      throw std::runtime_error("the data-store server could not be made");
    }
    return server;
  }

  TileLoadResponse Load(datastore::DataStoreClient& client, const tesk::geo::TileKey& key,
                        const std::vector<std::string>& layers) const {
    // Shared with the callback, so that an answer arriving after the wait
    // gave up still finds its promise.
    auto promise = std::make_shared<std::promise<TileLoadResponse>>();
    std::future<TileLoadResponse> future = promise->get_future();
    datastore::TileLoadRequest request;
    request.WithTileKey(key).WithLayers(layers);
    tesk::client::CancellationToken cancel;
    {
      datastore::AsyncResult result = client.Load(request);
      cancel = result.Then([promise](TileLoadResponse answer) {
        try {
          promise->set_value(std::move(answer));
        } catch (const std::future_error&) {
          // The client answers once; a second answer has nowhere to go.
        }
      });
    }
    if (future.wait_for(settings_.load_timeout) != std::future_status::ready) {
      TESK_LOG_ERROR(kEngineLogTag, "Tile load timed out, tile=%s, timeout_ms=%lld", key.ToTileId().c_str(),
                     static_cast<long long>(settings_.load_timeout.count()));
      cancel.Cancel();
      return datastore::Error::kTimeOut;
    }
    return future.get();
  }

  const UlvoEngineSettings settings_;
  const DataStoreServerFactory make_server_;
  const DirectEndpointProvider endpoint_;
  std::once_flag no_token_endpoint_said_;
  // Of the last LoadTile; read and written on the loader's thread only.
  std::string unmade_connection_reason_;
};

UlvoMapEngine::UlvoMapEngine(const UlvoEngineSettings& settings, DataStoreServerFactory make_server)
    : impl_(std::make_shared<UlvoMapEngineImpl>(settings, std::move(make_server))) {}

UlvoMapEngine::~UlvoMapEngine() = default;

TileLoadResponse UlvoMapEngine::LoadTile(const tesk::geo::TileKey& key, const std::vector<std::string>& layers) {
  return impl_->LoadTile(key, layers);
}

std::string UlvoMapEngine::UnmadeConnectionReason() const { return impl_->UnmadeConnectionReason(); }

}  // namespace sorv::maps::ulvo
