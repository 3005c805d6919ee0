/*
 * Wraps a data-store server so that a test can call its callback-based operations as plain
 * blocking functions. The constructor turns the endpoints and folders into server settings, Start
 * brings the server up, and AddCatalog yields the handle that loads, prefetches, updates and
 * removals take. Those operations share one pattern: the callback fulfils a promise held by a
 * shared pointer, and the calling thread waits on its future through WaitFor. A wait that runs out
 * becomes a test failure plus a fallback result, so a stuck server cannot hang the suite.
 */
#include "tools/offlinecrash/tests/SampleServerSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <utility>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleLayers.h"

namespace tesk::offlinecrash::crash_test {

namespace datastore = quellan::datastore;

namespace {
namespace session_detail {

// The limit holds for one wait, not for one operation: PrefetchAll waits twice and can therefore
// take up to 120 seconds.
constexpr auto kAnswerTime = std::chrono::seconds(60);

// The failure recorded here is non-fatal, so the caller goes on and has to handle the empty
// optional. The future is used up by a successful wait, since get() may be called only once.
template <class T>
std::optional<T> WaitFor(std::future<T>& answer, const std::string& what) {
  if (answer.wait_for(kAnswerTime) != std::future_status::ready) {
    ADD_FAILURE() << what << " not answered within a minute";
    return std::nullopt;
  }
  return answer.get();
}

}  // namespace session_detail
}  // namespace

// Only a reference to the endpoints is kept, and AddCatalog reads the credentials through it
// later, so the endpoints object must outlive the session.
SampleServerSession::SampleServerSession(const SampleEndpoints& endpoints, const std::filesystem::path& folders)
    : endpoints_(endpoints) {
  datastore::DataStoreServerSettings settings;
  settings.network = endpoints.network;
  settings.task_scheduler = endpoints.scheduler;
  settings.cache_settings.disk_path_mutable = (folders / "mutable").string();
  settings.cache_settings.disk_path_protected = (folders / "protected").string();
  // The provider callbacks capture these string copies by value, so they do not depend on the
  // endpoints object or on this constructor's locals when the server calls them.
  const std::string lookup = endpoints.lookup_url;
  const std::string catalogs = endpoints.catalogs_url;
  settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
  settings.catalog_endpoint_provider = [catalogs](const client::VKN&) { return catalogs; };
  settings.retry_settings.max_attempts = 0;
  server_ = std::make_unique<datastore::DataStoreServer>(settings);
}

SampleServerSession::~SampleServerSession() = default;

datastore::Error SampleServerSession::Start() {
  // Only the initialization error reaches the caller. The network mode is switched on whatever
  // that error is, and the result of the switch is dropped.
  const datastore::Error initialized = server_->Initialize();
  (void)server_->SetNetworkMode(true);
  return initialized;
}

client::ApiResponse<std::int64_t, datastore::Error> SampleServerSession::ProtectedVersion() {
  return server_->GetAvailableVersion(samplecatalog::SampleCatalog::kCatalogVkn, cache::CacheType::kProtected);
}

std::optional<datastore::CatalogHandle> SampleServerSession::AddCatalog(std::int64_t version) {
  datastore::AddCatalogSettings settings;
  settings.version = version;
  settings.credentials =
      authentication::AccessKeyCredentials(endpoints_.key_id, endpoints_.secret, endpoints_.token_url);
  settings.patch_catalog = samplecatalog::SampleCatalog::kPatchCatalogVkn;
  const auto added = server_->AddCatalog(samplecatalog::SampleCatalog::kCatalogVkn, settings);
  if (!added.IsSuccessful()) {
    ADD_FAILURE() << "the catalog at " << version << " not added: " << datastore::ErrorToString(added.GetError());
    return std::nullopt;
  }
  return added.GetResult();
}

// A group name that the sample does not define makes at() throw std::out_of_range before anything
// is requested.
SampleServerSession::LayerAnswers SampleServerSession::LoadGroup(datastore::CatalogHandle handle, std::uint64_t tile,
                                                                 const std::string& group) {
  datastore::ServerLoadRequest request;
  request.tile_key = geo::TileKey::FromQuadKey64(tile);
  request.fetch_option = client::CacheOnly;
  for (const std::string& layer : samplecatalog::SampleLayers::LayerGroups().at(group)) {
    request.AddLayer(handle, layer, datastore::ServerLoadRequest::LayerDataType::Decoded);
  }
  request.layer_groups.push_back({{group}, handle});
  // The callbacks share ownership of the answers, the mutex and the promise. After a timeout this
  // function returns while a callback may still come, and references to locals would then dangle.
  auto answers = std::make_shared<LayerAnswers>();
  auto mutex = std::make_shared<std::mutex>();
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = done->get_future();
  server_->Load(
      request,
      [answers, mutex](datastore::AbstractDataStoreServer::LayerResponse response) {
        std::lock_guard<std::mutex> lock(*mutex);
        // emplace keeps the first answer if a layer name is answered twice. The lock covers
        // callbacks that run on different threads.
        answers->emplace(response.GetPayload().layer_name, std::move(response));
      },
      [done](client::ApiResponse<client::ApiNoResult, datastore::Error>) { done->set_value(true); },
      client::CancellationContext());
  (void)session_detail::WaitFor(finished, "the load of tile " + std::to_string(tile) + " " + group);
  // The wait may have timed out with answers still arriving, so the map is copied under the lock.
  // The copy then holds just the layers answered so far.
  std::lock_guard<std::mutex> lock(*mutex);
  return *answers;
}

datastore::Error SampleServerSession::PrefetchAll(datastore::CatalogHandle handle) {
  auto listed = std::make_shared<std::promise<Manager::MapRegionsResponse>>();
  auto listed_answer = listed->get_future();
  const auto token = Offline().GetMapRegions(
      handle, [listed](Manager::MapRegionsResponse response) { listed->set_value(std::move(response)); });
  // When the call itself is refused, its error is returned at once instead of waiting a minute for
  // a callback.
  if (!token.IsSuccessful()) {
    return token.GetError();
  }
  const auto regions = session_detail::WaitFor(listed_answer, "GetMapRegions");
  if (!regions) {
    return datastore::Error::kUnknown;
  }
  if (!regions->IsSuccessful() || !regions->GetResult().map_packages) {
    ADD_FAILURE() << "GetMapRegions: " << datastore::ErrorToString(regions->GetError());
    return regions->GetError();
  }
  // The ids and layer groups come from the listing just read, so the prefetch follows what the
  // catalog offers rather than a fixed list.
  datastore::MapRegionsPrefetchRequest request;
  for (const auto& region : regions->GetResult().map_packages->regions()) {
    request.region_ids.push_back(region.id());
  }
  for (const auto& group : regions->GetResult().map_packages->layer_groups()) {
    request.layer_groups.push_back(group);
  }
  // The response is reduced to one error code: kNone for success, the response's own error for a
  // failure, and kUnknown when no answer came in time.
  auto prefetched = std::make_shared<std::promise<datastore::Error>>();
  auto prefetch_answer = prefetched->get_future();
  (void)Offline().PrefetchMapRegions(
      handle, request,
      [prefetched](Manager::PrefetchResponse response) {
        prefetched->set_value(response.IsSuccessful() ? datastore::Error::kNone : response.GetError());
      },
      nullptr);
  return session_detail::WaitFor(prefetch_answer, "the prefetch").value_or(datastore::Error::kUnknown);
}

SampleServerSession::Manager::UpdateResponse SampleServerSession::Update(datastore::CatalogHandle handle,
                                                                         datastore::MapRegionsUpdateRequest request,
                                                                         bool cancel) {
  auto updated = std::make_shared<std::promise<Manager::UpdateResponse>>();
  auto answer = updated->get_future();
  const datastore::CacheUpdateContext context = Offline().UpdateMapRegions(
      handle, std::move(request),
      [updated](Manager::UpdateResponse response) { updated->set_value(std::move(response)); }, nullptr);
  // The answer is awaited after a cancel too, so the caller sees how the update really ended. An
  // update that finished before the cancel can still report success.
  if (cancel) {
    context.Cancel();
  }
  return session_detail::WaitFor(answer, "the update").value_or(Manager::UpdateResponse(datastore::Error::kUnknown));
}

SampleServerSession::Manager::RemoveMapRegionsResponse SampleServerSession::RemoveAll(datastore::CatalogHandle handle) {
  auto removed = std::make_shared<std::promise<Manager::RemoveMapRegionsResponse>>();
  auto answer = removed->get_future();
  // The empty list is how all regions are requested; no ids are looked up first. A refused call
  // returns its error below without waiting.
  const auto token = Offline().RemoveMapRegions(
      handle, {}, [removed](Manager::RemoveMapRegionsResponse response) { removed->set_value(std::move(response)); });
  if (!token.IsSuccessful()) {
    return token.GetError();
  }
  return session_detail::WaitFor(answer, "the removal")
      .value_or(Manager::RemoveMapRegionsResponse(datastore::Error::kUnknown));
}

}  // namespace tesk::offlinecrash::crash_test
