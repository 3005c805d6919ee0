/*
 * Wraps a data store server for use inside gtest tests and turns its callback calls into blocking
 * ones. Such a method passes a callback that fills a promise, waits for the matching future and
 * returns the answer; a timeout is recorded as a test failure and comes back as an error or an
 * incomplete result. Start comes first, then AddCatalog, whose handle the load, region, prefetch,
 * update and removal calls take. Callbacks own their state through shared pointers, so one that
 * runs after a timeout still writes to live memory.
 */
#include "tools/samplecatalog/SampleServerSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleLayers.h"

namespace tesk::samplecatalog {

namespace datastore = quellan::datastore;

namespace {

// Limits one wait, not a whole test. The failure texts name it in words and have to change with
// it.
constexpr auto kAnswerTime = std::chrono::seconds(60);

// Reads `answer` once, as get() leaves the future empty. The callers hold their own reference to
// the promise while they wait, so a callback that is dropped without running shows as a timeout,
// not as an exception from get().
template <class T>
std::optional<T> WaitFor(std::future<T>& answer, const std::string& what) {
  if (answer.wait_for(kAnswerTime) != std::future_status::ready) {
    ADD_FAILURE() << what << " not answered within a minute";
    return std::nullopt;
  }
  return answer.get();
}

}  // namespace

// Just forms the two paths; nothing is created on disk.
SampleServerSession::CacheFolders SampleServerSession::CacheFolders::Below(const std::filesystem::path& folder) {
  return {(folder / "mutable").string(), (folder / "protected").string()};
}

SampleServerSession::SampleServerSession(Endpoints endpoints, const CacheFolders& folders)
    : endpoints_(std::move(endpoints)) {
  datastore::DataStoreServerSettings settings;
  settings.network = endpoints_.network;
  settings.task_scheduler = endpoints_.scheduler;
  settings.cache_settings.disk_path_mutable = folders.mutable_path;
  settings.cache_settings.disk_path_protected = folders.protected_path;
  const std::string lookup = endpoints_.lookup_url;
  const std::string catalogs = endpoints_.catalogs_url;
  // Both providers capture copies, not `this`, so they do not depend on the session's lifetime.
  // They ignore their argument and give the same URL for whatever is asked.
  settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
  settings.catalog_endpoint_provider = [catalogs](const client::VKN&) { return catalogs; };
  settings.retry_settings.max_attempts = 0;
  server_ = std::make_unique<datastore::DataStoreServer>(settings);
}

SampleServerSession::~SampleServerSession() = default;

// Returns the error of Initialize alone. The network mode is set whatever that error is, and its
// result is kept in network_mode_.
datastore::Error SampleServerSession::Start(bool online) {
  const datastore::Error initialized = server_->Initialize();
  network_mode_ = server_->SetNetworkMode(online);
  return initialized;
}

client::ApiResponse<std::int64_t, datastore::Error> SampleServerSession::ProtectedVersion() {
  return server_->GetAvailableVersion(SampleCatalog::kCatalogVkn, cache::CacheType::kProtected);
}

std::optional<datastore::CatalogHandle> SampleServerSession::AddCatalog(std::int64_t version) {
  datastore::AddCatalogSettings settings;
  settings.version = version;
  settings.credentials =
      authentication::AccessKeyCredentials(endpoints_.key_id, endpoints_.secret, endpoints_.token_url);
  settings.patch_catalog = SampleCatalog::kPatchCatalogVkn;
  const auto added = server_->AddCatalog(SampleCatalog::kCatalogVkn, settings);
  if (!added.IsSuccessful()) {
    ADD_FAILURE() << "the catalog at " << version << " not added: " << datastore::ErrorToString(added.GetError());
    return std::nullopt;
  }
  return added.GetResult();
}

SampleServerSession::LayerAnswers SampleServerSession::LoadGroup(datastore::CatalogHandle handle,
                                                                 const geo::TileKey& tile, const std::string& group,
                                                                 client::FetchOptions fetch) {
  datastore::ServerLoadRequest request;
  request.tile_key = tile;
  request.fetch_option = fetch;
  // Asks for the layers singly, in decoded form; the group as a whole is added below. An unknown
  // group throws before the load starts.
  for (const std::string& layer : SampleLayers::LayerGroups().at(group)) {
    request.AddLayer(handle, layer, datastore::ServerLoadRequest::LayerDataType::Decoded);
  }
  request.layer_groups.push_back({{group}, handle});
  // Answers come layer by layer, possibly on other threads, so the mutex guards them. The second
  // callback marks the end of the load; the result it receives is not looked at.
  auto answers = std::make_shared<LayerAnswers>();
  auto mutex = std::make_shared<std::mutex>();
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = done->get_future();
  server_->Load(
      request,
      [answers, mutex](datastore::AbstractDataStoreServer::LayerResponse response) {
        std::lock_guard<std::mutex> lock(*mutex);
        answers->emplace(response.GetPayload().layer_name, std::move(response));
      },
      [done](client::ApiResponse<client::ApiNoResult, datastore::Error>) { done->set_value(true); },
      client::CancellationContext());
  (void)WaitFor(finished, "the load of tile " + std::to_string(tile.ToQuadKey64()) + " " + group);
  // After a timeout the answers so far are returned. The lock is still needed then, since late
  // ones may arrive during the copy.
  std::lock_guard<std::mutex> lock(*mutex);
  return *answers;
}

SampleServerSession::Manager::MapRegionsResponse SampleServerSession::GetMapRegions(datastore::CatalogHandle handle) {
  auto listed = std::make_shared<std::promise<Manager::MapRegionsResponse>>();
  auto answer = listed->get_future();
  const auto started = CacheUpdateManager().GetMapRegions(
      handle, [listed](Manager::MapRegionsResponse response) { listed->set_value(std::move(response)); });
  // A request that did not start returns its error at once instead of waiting for a callback.
  if (!started.IsSuccessful()) {
    return started.GetError();
  }
  return WaitFor(answer, "GetMapRegions").value_or(Manager::MapRegionsResponse(datastore::Error::kUnknown));
}

SampleServerSession::PrefetchOutcome SampleServerSession::Prefetch(datastore::CatalogHandle handle,
                                                                   std::vector<std::uint64_t> region_ids,
                                                                   std::vector<std::string> groups) {
  datastore::MapRegionsPrefetchRequest request;
  request.region_ids = std::move(region_ids);
  request.layer_groups = std::move(groups);
  // Keeps all answers, not just the first, so a caller can tell whether the callback ran more than
  // once.
  struct Shared {
    std::mutex mutex;
    PrefetchOutcome outcome;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  auto first = shared->done.get_future();
  (void)CacheUpdateManager().PrefetchMapRegions(
      handle, std::move(request),
      [shared](Manager::PrefetchResponse response) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->outcome.answers.push_back(std::move(response));
        // A promise can be set once and a second set_value would throw, so later answers are
        // stored without a signal.
        if (shared->outcome.answers.size() == 1) {
          shared->done.set_value();
        }
      },
      [shared](datastore::MapRegionPrefetchStatus status) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // A later status of the same region replaces the earlier one.
        shared->outcome.last_status[status.region_id] = status;
      });
  if (first.wait_for(kAnswerTime) != std::future_status::ready) {
    ADD_FAILURE() << "the prefetch not answered within a minute";
  }
  // A second answer would come right after the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(shared->mutex);
  // Copied under the lock, as callbacks may still run. After a timeout `answers` may be empty,
  // which PrefetchAll turns into kUnknown.
  return shared->outcome;
}

// Takes the region ids and layer groups from the catalog's own map packages, so it follows what
// the catalog lists.
datastore::Error SampleServerSession::PrefetchAll(datastore::CatalogHandle handle) {
  const auto regions = GetMapRegions(handle);
  if (!regions.IsSuccessful() || !regions.GetResult().map_packages) {
    ADD_FAILURE() << "GetMapRegions: " << datastore::ErrorToString(regions.GetError());
    return regions.GetError();
  }
  std::vector<std::uint64_t> region_ids;
  for (const auto& region : regions.GetResult().map_packages->regions()) {
    region_ids.push_back(region.id());
  }
  std::vector<std::string> groups;
  for (const auto& group : regions.GetResult().map_packages->layer_groups()) {
    groups.push_back(group);
  }
  const PrefetchOutcome outcome = Prefetch(handle, std::move(region_ids), std::move(groups));
  if (outcome.answers.empty()) {
    return datastore::Error::kUnknown;
  }
  // The first answer decides the result; further ones are not looked at.
  const auto& answer = outcome.answers.front();
  return answer.IsSuccessful() ? datastore::Error::kNone : answer.GetError();
}

SampleServerSession::Manager::UpdateResponse SampleServerSession::Update(datastore::CatalogHandle handle,
                                                                         datastore::MapRegionsUpdateRequest request,
                                                                         bool cancel) {
  auto updated = std::make_shared<std::promise<Manager::UpdateResponse>>();
  auto answer = updated->get_future();
  const datastore::CacheUpdateContext context = CacheUpdateManager().UpdateMapRegions(
      handle, std::move(request),
      [updated](Manager::UpdateResponse response) { updated->set_value(std::move(response)); }, nullptr);
  // Comes right after the start, so the update may be at any stage or already done. The answer is
  // awaited all the same, and the caller must be ready for either outcome.
  if (cancel) {
    context.Cancel();
  }
  return WaitFor(answer, "the update").value_or(Manager::UpdateResponse(datastore::Error::kUnknown));
}

SampleServerSession::Manager::RemoveMapRegionsResponse SampleServerSession::Remove(
    datastore::CatalogHandle handle, std::vector<std::uint64_t> region_ids) {
  auto removed = std::make_shared<std::promise<Manager::RemoveMapRegionsResponse>>();
  auto answer = removed->get_future();
  const auto started = CacheUpdateManager().RemoveMapRegions(
      handle, std::move(region_ids),
      [removed](Manager::RemoveMapRegionsResponse response) { removed->set_value(std::move(response)); });
  if (!started.IsSuccessful()) {
    return started.GetError();
  }
  // Gives the callback's answer, or kUnknown if none came in time.
  return WaitFor(answer, "the removal").value_or(Manager::RemoveMapRegionsResponse(datastore::Error::kUnknown));
}

}  // namespace tesk::samplecatalog
