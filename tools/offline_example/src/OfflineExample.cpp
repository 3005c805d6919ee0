// Offline map regions from a caller's side, through the data-store server's
// public operations only:
//
//   offline_example <cache folder> [catalog version, default 179]
//
// It lists the map regions of the loader's catalog, installs the first one
// for "isa" and "rendering", lists the installed regions, reads one of the
// region's tiles in a new server whose network is off, updates the installed
// regions when the platform has a newer version, and removes the region.
// The platform and the credentials are found as the loader finds them
// (VARNOK_DIRECT_ENDPOINT, ~/.varnok/credentials.properties).
// The story goes to standard output, the library's log lines to standard
// error. Exit code 0 when every step succeeded, 1 when one failed, 2 when
// the arguments were refused.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "tools/loader/AddCatalogToServer.h"
#include "tools/loader/DataStoreServerBuilder.h"
#include "tools/loader/DirectEndpointProvider.h"

namespace {

namespace datastore = tesk::quellan::datastore;
using Manager = datastore::AbstractCacheUpdateManager;
using Server = datastore::DataStoreServer;

constexpr const char* kCatalog = "vkn:varnok:data::tesk-varnok:ulvo";
const std::vector<std::string> kLayerGroups = {"isa", "rendering"};
// Long enough for a slow line; only a lost answer waits this long.
constexpr auto kAnswerWait = std::chrono::minutes(30);

bool Fail(const std::string& step, datastore::Error error) {
  std::cerr << "offline_example: " << step << " failed: " << datastore::ErrorToString(error) << "\n";
  return false;
}

// The error of an answer; kUnknown when none came.
template <class Response>
datastore::Error ErrorOf(const std::optional<Response>& response) {
  return response ? response->GetError() : datastore::Error::kUnknown;
}

// One line of a prefetch's or an update's progress.
template <class Status>
void PrintProgress(const char* prefix, const Status& status) {
  std::cout << prefix << "region " << status.region_id << ", " << status.processed << " of " << status.total
            << " bundles, " << status.bytes << " bytes\n";
}

// Starts an operation whose answer comes through a callback, and waits for
// that answer. `start` tells whether the operation took the request (a
// refused one never calls back).
template <class Answer>
std::optional<Answer> Await(const std::function<bool(std::function<void(Answer)>)>& start) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  if (!start([promise](Answer value) { promise->set_value(std::move(value)); })) {
    return std::nullopt;
  }
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    std::cerr << "offline_example: no answer came within " << kAnswerWait.count() << " minutes\n";
    return std::nullopt;
  }
  return answer.get();
}

// A server over the cache folder's protected cache (where installed regions
// live) and the named mutable cache. Offline servers go offline before any
// catalog is added, so nothing reaches the network.
std::unique_ptr<Server> OpenServer(const std::string& folder, const std::string& mutable_cache, bool online) {
  tesk::cache::CacheSettings cache;
  cache.disk_path_mutable = folder + "/" + mutable_cache;
  cache.disk_path_protected = folder + "/ProtectCache";
  // A damaged cache file then reads as a miss rather than as a wrong value.
  cache.open_options = tesk::cache::kVerifyChecksums;
  sorv::maps::ulvo::DataStoreServerBuilder builder;
  builder.WithCacheSettings(std::move(cache));
  auto server = std::make_unique<Server>(builder.BuildSettings());
  const datastore::Error initialized = server->Initialize();
  if (initialized != datastore::Error::kNone) {
    Fail("Initialize", initialized);
    return nullptr;
  }
  server->SetNetworkMode(online);
  return server;
}

std::optional<datastore::CatalogHandle> AddCatalog(Server& server, std::int64_t version) {
  const auto added = sorv::maps::ulvo::AddCatalogToServer(
      server, kCatalog, version, tesk::authentication::AccessKeyCredentials::ReadFromFile(""));
  if (!added.IsSuccessful()) {
    Fail("AddCatalog", added.GetError());
    return std::nullopt;
  }
  return added.GetResult();
}

bool PrintInstalled(Manager& manager, datastore::CatalogHandle catalog) {
  const auto installed = manager.GetInstalledMapRegions(catalog);
  if (!installed.IsSuccessful()) {
    return Fail("GetInstalledMapRegions", installed.GetError());
  }
  std::cout << "Installed regions:" << (installed.GetResult().empty() ? " none" : "") << "\n";
  for (const datastore::MapRegionStatus& region : installed.GetResult()) {
    std::cout << "  region " << region.id << ": "
              << (region.status == datastore::RegionStatus::kInstalled ? "Installed" : "Pending") << ", groups";
    for (const std::string& group : region.layer_groups) {
      std::cout << " " << group;
    }
    std::cout << "\n";
  }
  return true;
}

// Lists the regions, installs the first one and lists what is installed;
// the region's id and its first data tile.
std::optional<std::pair<std::uint64_t, std::uint64_t>> Install(Server& server, datastore::CatalogHandle catalog) {
  Manager& manager = *server.GetCacheUpdateManager();
  // A region prefetch is refused (kPreconditionFailed) unless this process
  // has listed the catalog's map regions, so GetMapRegions comes first.
  const auto regions = Await<Manager::MapRegionsResponse>(
      [&](auto deliver) { return manager.GetMapRegions(catalog, deliver).IsSuccessful(); });
  if (!regions || !regions->IsSuccessful() || !regions->GetResult().map_packages ||
      !regions->GetResult().region_sizes) {
    Fail("GetMapRegions", ErrorOf(regions));
    return std::nullopt;
  }
  const auto& packages = *regions->GetResult().map_packages;
  const auto& sizes = *regions->GetResult().region_sizes;
  if (packages.regions().empty() || packages.regions(0).data_tiles().empty()) {
    std::cerr << "offline_example: the catalog offers no region with data tiles\n";
    return std::nullopt;
  }
  std::cout << "Map regions of " << kCatalog << ":\n";
  for (const auto& region : packages.regions()) {
    const auto size = sizes.find(region.id());
    std::cout << "  region " << region.id() << " \"" << (region.names().empty() ? "" : region.names(0).text())
              << "\", " << region.data_tiles_size() << " tiles, " << (size == sizes.end() ? 0 : size->second.size)
              << " bytes\n";
  }
  const auto& chosen = packages.regions(0);

  std::cout << "Prefetching region " << chosen.id() << " for isa and rendering:\n";
  datastore::MapRegionsPrefetchRequest request;
  request.region_ids = {chosen.id()};
  request.layer_groups = kLayerGroups;
  auto print_mutex = std::make_shared<std::mutex>();
  const auto prefetched = Await<Manager::PrefetchResponse>([&](auto deliver) {
    manager.PrefetchMapRegions(catalog, request, deliver, [print_mutex](datastore::MapRegionPrefetchStatus status) {
      std::lock_guard<std::mutex> lock(*print_mutex);
      PrintProgress("  progress: ", status);
    });
    return true;
  });
  if (!prefetched || !prefetched->IsSuccessful()) {
    Fail("PrefetchMapRegions", ErrorOf(prefetched));
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(*print_mutex);
  for (const auto& status : prefetched->GetResult().statuses) {
    PrintProgress("Prefetch done: ", status);
  }
  for (const auto& failed : prefetched->GetResult().failed_layer_groups) {
    std::cout << "Prefetch failed for layer group " << failed.layer_group << ": "
              << datastore::ErrorToString(failed.error) << "\n";
  }
  if (!PrintInstalled(manager, catalog)) {
    return std::nullopt;
  }
  if (!prefetched->GetResult().failed_layer_groups.empty()) {
    Fail("PrefetchMapRegions of layer group " + prefetched->GetResult().failed_layer_groups.front().layer_group,
         prefetched->GetResult().failed_layer_groups.front().error);
    return std::nullopt;
  }
  return std::make_pair(chosen.id(), chosen.data_tiles(0));
}

// Loads every "rendering" layer of the tile from the cache alone.
bool ReadOffline(Server& server, datastore::CatalogHandle catalog, std::uint64_t quad_key) {
  const auto tile = tesk::geo::TileKey::FromQuadKey64(quad_key);
  datastore::LayerNamesRequest names_request{"rendering", static_cast<std::uint32_t>(tile.Level()),
                                             tesk::client::CacheOnly};
  using Names = tesk::client::ApiResponse<std::vector<std::string>, datastore::Error>;
  const auto names = Await<Names>(
      [&](auto deliver) { return server.GetLayerNames(catalog, names_request, deliver).IsSuccessful(); });
  if (!names || !names->IsSuccessful() || names->GetResult().empty()) {
    return Fail("GetLayerNames", ErrorOf(names));
  }
  datastore::ServerLoadRequest request;
  request.tile_key = tile;
  request.fetch_option = tesk::client::CacheOnly;
  request.layer_groups.push_back({{"rendering"}, catalog});
  for (const std::string& name : names->GetResult()) {
    request.AddLayer(catalog, name, datastore::ServerLoadRequest::LayerDataType::Decoded);
  }
  auto answers = std::make_shared<std::vector<Server::LayerResponse>>();
  auto answers_mutex = std::make_shared<std::mutex>();
  using Done = tesk::client::ApiResponse<tesk::client::ApiNoResult, datastore::Error>;
  const auto done = Await<Done>([&](auto deliver) {
    server.Load(
        request,
        [answers, answers_mutex](Server::LayerResponse answer) {
          std::lock_guard<std::mutex> lock(*answers_mutex);
          answers->push_back(std::move(answer));
        },
        deliver, tesk::client::CancellationContext());
    return true;
  });
  if (!done || !done->IsSuccessful()) {
    return Fail("Load", ErrorOf(done));
  }
  std::lock_guard<std::mutex> lock(*answers_mutex);
  std::cout << "Tile " << tile.ToTileId() << " read offline, layers:";
  bool all_layers = answers->size() == names->GetResult().size();
  for (const Server::LayerResponse& answer : *answers) {
    std::cout << " " << answer.GetPayload().layer_name;
    all_layers = all_layers && answer.IsSuccessful();
  }
  std::cout << "\n";
  return all_layers || Fail("Load of every layer", datastore::Error::kNotFound);
}

// Moves the installed regions to the platform's latest version, by patches
// where the platform has them, when that version is newer; the version they
// stand at afterwards.
std::optional<std::int64_t> Update(Server& server, datastore::CatalogHandle catalog, std::int64_t version) {
  using Version = tesk::client::ApiResponse<std::int64_t, datastore::Error>;
  const auto latest = Await<Version>(
      [&](auto deliver) { return server.GetLatestVersion(catalog, deliver).IsSuccessful(); });
  if (!latest || !latest->IsSuccessful()) {
    Fail("GetLatestVersion", ErrorOf(latest));
    return std::nullopt;
  }
  if (latest->GetResult() <= version) {
    std::cout << "No version newer than " << version << ": nothing to update\n";
    return version;
  }
  std::cout << "Updating the installed regions from version " << version << " to " << latest->GetResult() << ":\n";
  Manager& manager = *server.GetCacheUpdateManager();
  datastore::MapRegionsUpdateRequest request;
  request.target_version = latest->GetResult();
  auto print_mutex = std::make_shared<std::mutex>();
  const auto updated = Await<Manager::UpdateResponse>([&](auto deliver) {
    manager.UpdateMapRegions(catalog, request, deliver, [print_mutex](datastore::MapRegionUpdateStatus status) {
      std::lock_guard<std::mutex> lock(*print_mutex);
      PrintProgress("  progress: ", status);
    });
    return true;
  });
  if (!updated || !updated->IsSuccessful()) {
    Fail("UpdateMapRegions", ErrorOf(updated));
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(*print_mutex);
  std::cout << "Update done: version " << updated->GetResult().version << "\n";
  return updated->GetResult().version;
}

bool Remove(Server& server, datastore::CatalogHandle catalog, std::uint64_t region) {
  Manager& manager = *server.GetCacheUpdateManager();
  const auto removed = Await<Manager::RemoveMapRegionsResponse>(
      [&](auto deliver) { return manager.RemoveMapRegions(catalog, {region}, deliver).IsSuccessful(); });
  if (!removed || !removed->IsSuccessful()) {
    return Fail("RemoveMapRegions", ErrorOf(removed));
  }
  std::cout << "Removed regions:";
  for (const std::uint64_t id : removed->GetResult()) {
    std::cout << " " << id;
  }
  std::cout << "\n";
  return PrintInstalled(manager, catalog);
}

bool RunExample(const std::string& folder, std::int64_t version) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> installed;
  {
    const auto server = OpenServer(folder, "MutableCache", true);
    const auto catalog = server ? AddCatalog(*server, version) : std::nullopt;
    installed = catalog ? Install(*server, *catalog) : std::nullopt;
  }  // The protected cache has one server at a time.
  if (!installed) {
    return false;
  }
  {
    const auto server = OpenServer(folder, "OfflineMutableCache", false);
    const auto catalog = server ? AddCatalog(*server, version) : std::nullopt;
    if (!catalog || !ReadOffline(*server, *catalog, installed->second)) {
      return false;
    }
  }
  const auto server = OpenServer(folder, "MutableCache", true);
  auto catalog = server ? AddCatalog(*server, version) : std::nullopt;
  const auto updated = catalog ? Update(*server, *catalog, version) : std::nullopt;
  if (!updated) {
    return false;
  }
  if (*updated != version) {
    // The offline operations now answer for the catalog at its new version.
    server->ReleaseCatalog(*catalog);
    catalog = AddCatalog(*server, *updated);
    if (!catalog || !PrintInstalled(*server->GetCacheUpdateManager(), *catalog)) {
      return false;
    }
  }
  return Remove(*server, *catalog, installed->first);
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t version = 179;
  bool version_read = true;
  if (argc == 3) {
    const char* end = argv[2] + std::strlen(argv[2]);
    const auto [stop, error] = std::from_chars(argv[2], end, version);
    version_read = error == std::errc() && stop == end;
  }
  if (argc < 2 || argc > 3 || !version_read) {
    std::cerr << "Usage: " << argv[0] << " <cache folder> [catalog version]\n";
    return 2;
  }
  const sorv::maps::ulvo::DirectEndpointProvider endpoint;
  if (!endpoint.IsConfigured()) {
    std::cerr << "offline_example: no platform is configured: " << endpoint.GetProblem() << "\n";
    return 1;
  }
  return RunExample(argv[1], version) ? 0 : 1;
}
