/*
 * Carries out one offline operation on a DataStoreServer, either a prefetch of every listed map
 * region or an update of the installed ones, and reports the result as an exit code. Run joins
 * both output streams, builds the server from the settings, adds the catalog at the version that
 * the protected cache holds, and then takes one of two branches. The manager answers through
 * callbacks that fill promises, and Run waits on their futures with a time limit. It returns 0 for
 * success, 1 for a refused or failed step, and 2 when an answer did not come in time.
 */
#include "tools/offlinecrash/OfflineDriver.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"

namespace tesk::offlinecrash {
namespace {

namespace datastore = quellan::datastore;

constexpr char kCatalogVkn[] = "vkn:varnok:data::tesk-varnok:ulvo";
constexpr char kPatchCatalogVkn[] = "vkn:varnok:data::tesk-varnok:ulvo-patch";
constexpr std::int64_t kBaseVersion = 179;
// The limit holds for each wait, not for the whole run: a prefetch waits twice, so its waits alone
// can take up to 120 seconds.
constexpr auto kAnswerTime = std::chrono::seconds(60);

// The driver's own lines go through the same descriptor as the log's, one
// write each, so they keep their place among the log lines.
void Say(const std::string& text) {
  // The line end goes into the same buffer, so a reader that counts complete lines gets the text
  // and its newline together.
  const std::string line = "offline driver: " + text + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

// True means that the value is ready and the caller's get() will not block. On false the timeout
// has been reported and the caller must return without calling get(), which would wait without a
// limit.
template <class T>
bool Wait(std::future<T>& answer, const char* what) {
  if (answer.wait_for(kAnswerTime) == std::future_status::ready) {
    return true;
  }
  Say(std::string(what) + " not answered in time");
  return false;
}

}  // namespace

OfflineDriver::OfflineDriver(OfflineDriverSettings settings) : settings_(std::move(settings)) {}

int OfflineDriver::Run() {
  // The log writes to standard error; the reader of the pipe counts lines
  // of both.
  (void)::dup2(STDOUT_FILENO, STDERR_FILENO);

  // Read before the server exists, so a bad path ends the run before the cache folders are opened.
  const auto file = authentication::AccessKeyCredentials::ReadFromFile(settings_.credentials_path);
  if (!file) {
    Say("cannot read the credentials file");
    return 1;
  }

  datastore::DataStoreServerSettings server_settings;
  server_settings.network = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(32);
  server_settings.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(4);
  server_settings.cache_settings.disk_path_mutable = settings_.mutable_path;
  server_settings.cache_settings.disk_path_protected = settings_.protected_path;
  // The providers capture these copies by value, so they do not depend on how long this object
  // lives.
  const std::string lookup = settings_.lookup_url;
  const std::string catalogs = settings_.catalogs_url;
  // Both providers ignore their argument: any lookup gets the one configured URL, and so does any
  // catalog.
  server_settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
  server_settings.catalog_endpoint_provider = [catalogs](const client::VKN&) { return catalogs; };
  server_settings.retry_settings.max_attempts = 0;

  datastore::DataStoreServer server(server_settings);
  const datastore::Error initialized = server.Initialize();
  Say(std::string("initialized, ") + datastore::ErrorToString(initialized));
  // A pending update is accepted like a clean start, so the driver can also run over folders in
  // which an update was interrupted.
  if (initialized != datastore::Error::kNone && initialized != datastore::Error::kPendingUpdate) {
    return 1;
  }
  (void)server.SetNetworkMode(true);

  const auto installed = server.GetAvailableVersion(kCatalogVkn, cache::CacheType::kProtected);
  datastore::AddCatalogSettings catalog;
  // A filled cache is opened at the version it holds, and any failure of the query falls back to
  // 179. After a prefetch at 179 an update run therefore adds the catalog at 179 and lets the
  // update move it on.
  catalog.version = installed.IsSuccessful() ? installed.GetResult() : kBaseVersion;
  catalog.credentials = authentication::AccessKeyCredentials(file->key_id, file->secret, settings_.token_url);
  catalog.patch_catalog = kPatchCatalogVkn;
  const auto added = server.AddCatalog(kCatalogVkn, catalog);
  if (!added.IsSuccessful()) {
    Say(std::string("catalog not added, ") + datastore::ErrorToString(added.GetError()));
    return 1;
  }
  const datastore::CatalogHandle handle = added.GetResult();
  datastore::AbstractCacheUpdateManager* manager = server.GetCacheUpdateManager();

  if (settings_.work == OfflineDriverSettings::Work::kPrefetch) {
    // A region prefetch needs the catalog's regions listed first.
    auto listed = std::make_shared<std::promise<datastore::AbstractCacheUpdateManager::MapRegionsResponse>>();
    // The future is taken before the request goes out. The callback shares ownership of the
    // promise, so an answer that comes after the wait has timed out still writes to a live object.
    auto regions_answer = listed->get_future();
    const auto token =
        manager->GetMapRegions(handle, [listed](datastore::AbstractCacheUpdateManager::MapRegionsResponse response) {
          listed->set_value(std::move(response));
        });
    if (!token.IsSuccessful()) {
      Say(std::string("map regions refused, ") + datastore::ErrorToString(token.GetError()));
      return 1;
    }
    if (!Wait(regions_answer, "map regions")) {
      return 2;
    }
    const auto regions = regions_answer.get();
    // A successful answer without map packages ends the run too, because the loops below
    // dereference them.
    if (!regions.IsSuccessful() || !regions.GetResult().map_packages) {
      Say(std::string("map regions failed, ") + datastore::ErrorToString(regions.GetError()));
      return 1;
    }
    datastore::MapRegionsPrefetchRequest request;
    for (const auto& region : regions.GetResult().map_packages->regions()) {
      request.region_ids.push_back(region.id());
    }
    for (const auto& group : regions.GetResult().map_packages->layer_groups()) {
      request.layer_groups.push_back(group);
    }
    auto prefetched = std::make_shared<std::promise<datastore::Error>>();
    auto prefetch_answer = prefetched->get_future();
    (void)manager->PrefetchMapRegions(
        handle, request,
        [prefetched](datastore::AbstractCacheUpdateManager::PrefetchResponse response) {
          prefetched->set_value(response.IsSuccessful() ? datastore::Error::kNone : response.GetError());
        },
        nullptr);
    if (!Wait(prefetch_answer, "prefetch")) {
      return 2;
    }
    const datastore::Error error = prefetch_answer.get();
    Say(std::string("prefetch answered, ") + datastore::ErrorToString(error));
    // Any error gives 1, kDuplicate included, so a prefetch with nothing left to do does not exit
    // with 0.
    return error == datastore::Error::kNone ? 0 : 1;
  }
  // The update: the installed regions' layer groups, to the latest version.
  const auto installed_regions = manager->GetInstalledMapRegions(handle);
  if (!installed_regions.IsSuccessful()) {
    Say(std::string("installed regions failed, ") + datastore::ErrorToString(installed_regions.GetError()));
    return 1;
  }
  // Regions can share layer groups, and the set names each group once: two regions with the same
  // two groups give a request of two names, not four.
  std::set<std::string> groups;
  for (const auto& region : installed_regions.GetResult()) {
    groups.insert(region.layer_groups.begin(), region.layer_groups.end());
  }
  datastore::MapRegionsUpdateRequest request;
  request.layer_groups.assign(groups.begin(), groups.end());
  request.commit_policy =
      settings_.commit_on_first_region ? datastore::CommitPolicy::kOnFirstRegion : datastore::CommitPolicy::kOnComplete;
  auto updated = std::make_shared<std::promise<datastore::AbstractCacheUpdateManager::UpdateResponse>>();
  auto update_answer = updated->get_future();
  (void)manager->UpdateMapRegions(
      handle, request,
      [updated](datastore::AbstractCacheUpdateManager::UpdateResponse response) {
        updated->set_value(std::move(response));
      },
      nullptr);
  if (!Wait(update_answer, "update")) {
    return 2;
  }
  const auto response = update_answer.get();
  // The result is read only on success, so a failed update prints version 0.
  Say(std::string("update answered, ") + datastore::ErrorToString(response.GetError()) + ", version " +
      std::to_string(response.IsSuccessful() ? response.GetResult().version : 0));
  return response.IsSuccessful() ? 0 : 1;
}

}  // namespace tesk::offlinecrash
