/*
 * Turns the callback-style calls of a data-store server into blocking ones that a test can write
 * in sequence. The constructor builds and initializes the server over two cache folders.
 * AddCatalog then yields the handle that the region operations and LoadGroup take. Those
 * operations hand their callbacks shared state, wait on a future that a callback fulfils, and
 * return what was collected. A wait that runs out records a test failure and still returns a
 * value, so the calling test goes on running and has to look at the result.
 */
#pragma once

// A data-store server over one pair of cache folders, driven through its
// public operations and its offline-regions manager only, with the waits the
// story's stages need: each asynchronous answer is awaited for at most a
// minute, and a missing answer fails the test.
//
// Not thread-safe: one test thread drives it; the server's own pool answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleLayers.h"

namespace tesk::offlinestory {

namespace datastore = quellan::datastore;

/// The mutable and the protected cache folder of one server.
struct CacheFolders {
  std::string mutable_path;
  std::string protected_path;
};

class StoryServer {
 public:
  using LayerResponses = std::map<std::string, datastore::AbstractDataStoreServer::LayerResponse>;
  using Manager = datastore::AbstractCacheUpdateManager;

  /// What a prefetch answered: every answer (one is expected) and the last
  /// status that each region reported.
  struct PrefetchOutcome {
    // Empty when no answer came in time, so check the size before reading the first element.
    std::vector<Manager::PrefetchResponse> answers;
    // Keyed by region id, each status replacing the one before: statuses for regions 5, 9 and 5
    // again leave two entries, with region 5 holding the third status.
    std::map<std::uint64_t, datastore::MapRegionPrefetchStatus> last_status;
  };

  static constexpr std::chrono::seconds kWait{60};

  /// Initializes a server over `folders`, its endpoints at `origin`, and sets
  /// its network mode; the answer of Initialize is kept (InitializeAnswer).
  StoryServer(const CacheFolders& folders, const std::string& origin, bool online) {
    datastore::DataStoreServerSettings settings;
    settings.network = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
    settings.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    settings.cache_settings.disk_path_mutable = folders.mutable_path;
    settings.cache_settings.disk_path_protected = folders.protected_path;
    const std::string lookup = origin + "/lookup/v1";
    const std::string catalogs = origin + "/direct/v1";
    // Both providers ignore their argument and give one fixed URL. They capture the strings by
    // value because the server may call them after this constructor's locals are gone.
    settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
    settings.catalog_endpoint_provider = [catalogs](const client::VKN&) { return catalogs; };
    settings.retry_settings.max_attempts = 0;
    server_ = std::make_unique<datastore::DataStoreServer>(settings);
    // Neither this answer nor the next one stops construction. A test that depends on a working
    // server has to check InitializeAnswer and NetworkModeAnswer itself.
    initialized_ = server_->Initialize();
    network_mode_ = server_->SetNetworkMode(online);
  }

  datastore::Error InitializeAnswer() const { return initialized_; }
  datastore::Error NetworkModeAnswer() const { return network_mode_; }
  datastore::DataStoreServer& Server() { return *server_; }
  Manager& CacheUpdateManager() { return *server_->GetCacheUpdateManager(); }

  /// Adds the sample's map catalog at `version` with its patch catalog.
  client::ApiResponse<datastore::CatalogHandle, datastore::Error> AddCatalog(
      std::int64_t version, const authentication::AccessKeyCredentials& credentials) {
    datastore::AddCatalogSettings settings;
    settings.version = version;
    settings.credentials = credentials;
    settings.patch_catalog = samplecatalog::SampleCatalog::kPatchCatalogVkn;
    return server_->AddCatalog(samplecatalog::SampleCatalog::kCatalogVkn, settings);
  }

  Manager::MapRegionsResponse GetMapRegions(datastore::CatalogHandle handle) {
    // The promise is shared with the callback because the answer may arrive after the wait has run
    // out and this method has returned; a promise on the stack would be gone by then. The shared
    // pointer also keeps the lambda copyable, which a captured move-only promise would not.
    auto answer = std::make_shared<std::promise<Manager::MapRegionsResponse>>();
    auto future = answer->get_future();
    const auto started = CacheUpdateManager().GetMapRegions(
        handle, [answer](Manager::MapRegionsResponse response) { answer->set_value(std::move(response)); });
    // A call refused at the start returns its error at once instead of waiting for a callback that
    // may not come.
    if (!started.IsSuccessful()) {
      return started.GetError();
    }
    return Await(future, "GetMapRegions");
  }

  PrefetchOutcome Prefetch(datastore::CatalogHandle handle, std::vector<std::uint64_t> region_ids,
                           std::vector<std::string> groups) {
    datastore::MapRegionsPrefetchRequest request;
    request.region_ids = std::move(region_ids);
    request.layer_groups = std::move(groups);
    // One block for both callbacks, which hold it by shared pointer so that a late answer or
    // status still has somewhere to write. The mutex guards the outcome, since statuses and
    // answers can arrive on the server's threads while the test thread reads.
    struct Shared {
      std::mutex mutex;
      PrefetchOutcome outcome;
      std::promise<void> done;
    };
    auto shared = std::make_shared<Shared>();
    auto future = shared->done.get_future();
    CacheUpdateManager().PrefetchMapRegions(
        handle, std::move(request),
        [shared](Manager::PrefetchResponse response) {
          std::lock_guard<std::mutex> lock(shared->mutex);
          shared->outcome.answers.push_back(std::move(response));
          // The promise is fulfilled on the first answer alone: a second set_value would throw
          // std::future_error inside the callback. Further answers are still stored, so a test can
          // detect a duplicate by a size of 2.
          if (shared->outcome.answers.size() == 1) {
            shared->done.set_value();
          }
        },
        [shared](datastore::MapRegionPrefetchStatus status) {
          std::lock_guard<std::mutex> lock(shared->mutex);
          shared->outcome.last_status[status.region_id] = status;
        });
    // A timeout does not return early; whatever statuses arrived so far are still handed back,
    // with `answers` empty if none came.
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "PrefetchMapRegions not answered within " << kWait.count() << " s";
    }
    // A second answer would come right after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The lock is needed even after the wait, because callbacks may still be writing. The return
    // value is a copy made while the lock is held.
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->outcome;
  }

  /// Updates the catalog's installed regions to the latest version.
  Manager::UpdateResponse Update(datastore::CatalogHandle handle, std::vector<std::string> groups,
                                 datastore::CommitPolicy policy) {
    datastore::MapRegionsUpdateRequest request;
    request.layer_groups = std::move(groups);
    request.commit_policy = policy;
    auto answer = std::make_shared<std::promise<Manager::UpdateResponse>>();
    auto future = answer->get_future();
    // The null last argument stands where Prefetch passes its status callback, so progress is not
    // collected here.
    CacheUpdateManager().UpdateMapRegions(
        handle, std::move(request),
        [answer](Manager::UpdateResponse response) { answer->set_value(std::move(response)); }, nullptr);
    return Await(future, "UpdateMapRegions");
  }

  Manager::RemoveMapRegionsResponse Remove(datastore::CatalogHandle handle, std::vector<std::uint64_t> region_ids) {
    auto answer = std::make_shared<std::promise<Manager::RemoveMapRegionsResponse>>();
    auto future = answer->get_future();
    const auto started = CacheUpdateManager().RemoveMapRegions(
        handle, std::move(region_ids),
        [answer](Manager::RemoveMapRegionsResponse response) { answer->set_value(std::move(response)); });
    if (!started.IsSuccessful()) {
      return started.GetError();
    }
    return Await(future, "RemoveMapRegions");
  }

  /// Every layer of `group` for one tile, by layer name, once the load is
  /// done; `done` tells whether the load as a whole succeeded.
  LayerResponses LoadGroup(datastore::CatalogHandle handle, const geo::TileKey& tile, const std::string& group,
                           bool* done = nullptr) {
    datastore::ServerLoadRequest request;
    request.tile_key = tile;
    for (const std::string& layer : samplecatalog::SampleLayers::LayerGroups().at(group)) {
      request.AddLayer(handle, layer, datastore::ServerLoadRequest::LayerDataType::Decoded);
    }
    request.layer_groups.push_back({{group}, handle});
    auto answers = std::make_shared<LayerResponses>();
    auto mutex = std::make_shared<std::mutex>();
    auto finished = std::make_shared<std::promise<bool>>();
    auto future = finished->get_future();
    server_->Load(
        request,
        [answers, mutex](datastore::AbstractDataStoreServer::LayerResponse response) {
          std::lock_guard<std::mutex> lock(*mutex);
          // The key is copied from the payload before the response is moved into the map. For a
          // layer answered twice, emplace keeps the first response and drops the second.
          answers->emplace(response.GetPayload().layer_name, std::move(response));
        },
        [finished](client::ApiResponse<client::ApiNoResult, datastore::Error> response) {
          finished->set_value(response.IsSuccessful());
        },
        client::CancellationContext());
    // Waits for the completion callback rather than counting layers, so a layer that was not
    // answered is simply absent from the map.
    const bool ok = Await(future, "Load");
    if (done != nullptr) {
      *done = ok;
    }
    // After a timed-out load, layer callbacks may still be adding entries, so the map is copied
    // under the lock.
    std::lock_guard<std::mutex> lock(*mutex);
    return *answers;
  }

 private:
  // Answer must be constructible from datastore::Error, which is how a timeout is reported to the
  // caller. The future is consumed by get(), so each one can be awaited successfully once.
  template <class Answer>
  static Answer Await(std::future<Answer>& future, const char* operation) {
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << operation << " not answered within " << kWait.count() << " s";
      return Answer(datastore::Error::kUnknown);
    }
    return future.get();
  }

  // Overload resolution prefers this non-template over the template for a future of bool. A bool
  // cannot carry an error code, so a timeout reads as false, the same as a failed load.
  static bool Await(std::future<bool>& future, const char* operation) {
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << operation << " not answered within " << kWait.count() << " s";
      return false;
    }
    return future.get();
  }

  // Both answers start as kUnknown and are overwritten in the constructor once the server exists.
  datastore::Error initialized_ = datastore::Error::kUnknown;
  datastore::Error network_mode_ = datastore::Error::kUnknown;
  std::unique_ptr<datastore::DataStoreServer> server_;
};

}  // namespace tesk::offlinestory
