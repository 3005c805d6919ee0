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
//
// A run that was killed is run again on the same folder and goes on from
// where the folder stands, as a caller of the library must: an update left
// pending is resumed first, with the request its record describes; a region
// that is installed already is kept, at the version it stands at. The story
// such a run prints is that of an uninterrupted run, but for the lines that
// report this run's own downloads ("  progress: " and "  done: ").
//
// The story goes to standard output, the library's log lines to standard
// error (/dev/null for one it was started without). Exit code 0 when every
// step succeeded, 1 when one failed or a job paused (the library pauses a
// job on a retryable error that persists), 2 when the arguments were
// refused.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/uio.h>
#include <unistd.h>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/AddCatalogToServer.h"
#include "tools/loader/DataStoreServerBuilder.h"
#include "tools/loader/DirectEndpointProvider.h"
#include "tools/loader/AddressSpaceLimit.h"
#include "tools/loader/StandardStreams.h"

namespace {

namespace datastore = tesk::quellan::datastore;
using Manager = datastore::AbstractCacheUpdateManager;
using Server = datastore::DataStoreServer;

constexpr const char* kCatalog = "vkn:varnok:data::tesk-varnok:ulvo";
const std::vector<std::string> kLayerGroups = {"isa", "rendering"};
// Long enough for a slow line; only a lost answer waits this long.
constexpr auto kAnswerWait = std::chrono::minutes(30);

// One line of this program's own, written whole, in one write, when it
// ends: the library writes its log lines from threads of its own, and one
// that came between the pieces of a line would split it (a grep for the
// line would miss it).
class Line {
 public:
  explicit Line(int descriptor) : descriptor_(descriptor) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() {
    // A piece the stream had no memory for leaves it failed (the stream
    // keeps the bad_alloc to itself) and the line cut short: a line that
    // breaks off inside its first words reads as nothing.
    std::string text;
    bool whole = !text_.fail();
    if (whole) {
      try {
        text = text_.str();
      } catch (const std::bad_alloc&) {
        whole = false;
      }
    }
    if (!whole) {
      ::tesk::thread::NoteOutOfMemory();
      // No memory for the line: a prepared one says so, never a throw out
      // of a destructor.
      static const char kLost[] = "offline_example: out of memory (std::bad_alloc), a line is lost\n";
      (void)!::write(STDERR_FILENO, kLost, sizeof kLost - 1);
      return;
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t count = ::write(descriptor_, text.data() + written, text.size() - written);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return;
      }
      written += static_cast<std::size_t>(count);
    }
  }

  template <class Value>
  Line& operator<<(const Value& value) {
    text_ << value;
    return *this;
  }

 private:
  int descriptor_;
  std::ostringstream text_;
};

// A line of the story, on standard output.
Line Out() { return Line(STDOUT_FILENO); }
// A line about this program's own failure, on standard error.
Line Err() { return Line(STDERR_FILENO); }

// Writes `pieces` to `descriptor` as one line, in one write where the system
// takes it whole. Allocates nothing: the line of a step that failed for
// want of memory must not need any.
void WriteLine(int descriptor, std::initializer_list<std::string_view> pieces) {
  constexpr std::size_t kMostPieces = 8;
  iovec parts[kMostPieces];
  int count = 0;
  for (const std::string_view piece : pieces) {
    if (count < static_cast<int>(kMostPieces) && !piece.empty()) {
      parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
  }
  int first = 0;
  while (first < count) {
    const ssize_t written = ::writev(descriptor, parts + first, count - first);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    // A write that took part of the line goes on from where it stopped.
    auto left = static_cast<std::size_t>(written);
    while (first < count && left >= parts[first].iov_len) {
      left -= parts[first++].iov_len;
    }
    if (first < count) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
}

// The step the run began last, a literal: memory that runs out in a step
// outside its answer's own handling (making its request, waiting, printing
// its lines) ends the run in main, whose line names the step that failed.
// Set and read on the run's own thread only.
const char* g_step = nullptr;

void BeginStep(const char* step) { g_step = step; }

// `reason`: the words the answer carried with its error, if any. Written
// without memory of its own, so that a step that failed for want of memory
// is named all the same.
bool Fail(std::string_view step, datastore::Error error, std::string_view reason = {}) {
  std::string name;
  std::string_view named = "an error";  // only when its name cannot be had
  try {
    name = datastore::ErrorToString(error);
    named = name;
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
  WriteLine(STDERR_FILENO,
            {"offline_example: ", step, " failed: ", named, reason.empty() ? "" : ": ", reason, "\n"});
  return false;
}

// The error of an answer; kUnknown when none came.
template <class Response>
datastore::Error ErrorOf(const std::optional<Response>& response) {
  return response ? response->GetError() : datastore::Error::kUnknown;
}

// The reason an answer carried with its error; none when no answer came.
// A view of the answer's own text: no copy, which could fail for want of
// memory just as the step did.
template <class Response>
std::string_view ReasonOf(const std::optional<Response>& response) {
  return response ? std::string_view(response->GetReason()) : std::string_view();
}

// One line of a prefetch's or an update's progress.
template <class Status>
void PrintProgress(const char* prefix, const Status& status) {
  Out() << prefix << "region " << status.region_id << ", " << status.processed << " of " << status.total
            << " bundles, " << status.bytes << " bytes\n";
}

// What a call's return value says of its request, as the answer a callback
// would have given: none when the call took it, or the refusal with its
// error and reason (a refused call never calls back).
template <class Answer, class Started>
std::optional<Answer> Refusal(const Started& started) {
  return started.IsSuccessful() ? std::nullopt : std::optional<Answer>(Answer::FailedLike(started));
}

// Starts an operation whose answer comes through a callback, and waits for
// that answer. `start` answers the call's refusal (Refusal), which stands
// for the answer, or none when the call took the request.
template <class Answer>
std::optional<Answer> Await(const std::function<std::optional<Answer>(std::function<void(Answer)>)>& start) {
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  if (std::optional<Answer> refused = start([promise](Answer value) { promise->set_value(std::move(value)); })) {
    return refused;
  }
  if (answer.wait_for(kAnswerWait) != std::future_status::ready) {
    Err() << "offline_example: no answer came within " << kAnswerWait.count() << " minutes\n";
    return std::nullopt;
  }
  return answer.get();
}

// The wait for a prefetch's or an update's answer. A job the library pauses
// on a retryable error that persisted (its statuses then say so) waits for
// a resume that this example never gives: the pause ends the wait at once
// and is reported, naming the error; a rerun on the same folder resumes
// the job. Shared with the job's callbacks, which may come after the wait.
template <class Answer>
class JobWait {
 public:
  void Deliver(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answer_ && !paused_) {
      answer_ = std::move(answer);
      ended_.notify_all();
    }
  }

  // Takes a status of the job; true when it says the job paused.
  template <class Status>
  bool Note(const Status& status) {
    if (!status.paused) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answer_ && !paused_) {
      paused_ = status.error;
      ended_.notify_all();
    }
    return true;
  }

  // The answer; none when the job paused or no answer came, each said on
  // standard error.
  std::optional<Answer> Wait(std::string_view step) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ended_.wait_for(lock, kAnswerWait, [this] { return answer_ || paused_; })) {
      Err() << "offline_example: no answer came within " << kAnswerWait.count() << " minutes\n";
      return std::nullopt;
    }
    if (paused_) {
      Err() << "offline_example: " << step << " paused: " << datastore::ErrorToString(*paused_)
                << " (the library pauses a job when a retryable error persists; run again to resume it)\n";
      return std::nullopt;
    }
    return std::move(answer_);
  }

  bool Paused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<Answer> answer_;
  std::optional<datastore::Error> paused_;
};

// A server over the cache folder's protected cache (where installed regions
// live) and the named mutable cache. Offline servers go offline before any
// catalog is added, so nothing reaches the network. An update left pending
// by a killed run (kPendingUpdate) leaves the server usable for resuming
// it, which the first server does.
std::unique_ptr<Server> OpenServer(const std::string& folder, const std::string& mutable_cache, bool online) {
  BeginStep("Initialize");
  tesk::cache::CacheSettings cache;
  cache.disk_path_mutable = folder + "/" + mutable_cache;
  cache.disk_path_protected = folder + "/ProtectCache";
  // A damaged cache file then reads as a miss rather than as a wrong value.
  cache.open_options = tesk::cache::kVerifyChecksums;
  sorv::maps::ulvo::DataStoreServerBuilder builder;
  builder.WithCacheSettings(std::move(cache));
  std::unique_ptr<Server> server;
  datastore::Error initialized = datastore::Error::kNone;
  try {
    server = std::make_unique<Server>(builder.BuildSettings());
    initialized = server->Initialize();
  } catch (const std::system_error& error) {
    // A thread the system refused: the server cannot run.
    Err() << "offline_example: the server could not start: " << error.what() << "\n";
    return nullptr;
  } catch (const std::bad_alloc&) {
    // Its settings (the network among them) or the server itself could not
    // be made: the start fails for want of memory, not for a missing piece.
    ::tesk::thread::NoteOutOfMemory();
    Fail("Initialize", datastore::Error::kUnknown, "the server could not be made: out of memory (std::bad_alloc)");
    return nullptr;
  }
  if (initialized != datastore::Error::kNone && initialized != datastore::Error::kPendingUpdate) {
    Fail("Initialize", initialized, server->InitializeFailureReason());
    return nullptr;
  }
  server->SetNetworkMode(online);
  return server;
}

std::optional<datastore::CatalogHandle> AddCatalog(Server& server, std::int64_t version) {
  BeginStep("AddCatalog");
  const auto added = sorv::maps::ulvo::AddCatalogToServer(
      server, kCatalog, version, tesk::authentication::AccessKeyCredentials::ReadFromFile(""));
  if (!added.IsSuccessful()) {
    Fail("AddCatalog", added.GetError(), added.GetReason());
    return std::nullopt;
  }
  return added.GetResult();
}

// The version the installed regions stand at; none when nothing is installed.
std::optional<std::int64_t> InstalledVersion(Server& server) {
  BeginStep("GetAvailableVersion");
  const auto version = server.GetAvailableVersion(kCatalog, tesk::cache::CacheType::kProtected);
  return version.IsSuccessful() ? std::optional<std::int64_t>(version.GetResult()) : std::nullopt;
}

bool PrintInstalled(Manager& manager, datastore::CatalogHandle catalog) {
  BeginStep("GetInstalledMapRegions");
  const auto installed = manager.GetInstalledMapRegions(catalog);
  if (!installed.IsSuccessful()) {
    return Fail("GetInstalledMapRegions", installed.GetError(), installed.GetReason());
  }
  Out() << "Installed regions:" << (installed.GetResult().empty() ? " none" : "") << "\n";
  for (const datastore::MapRegionStatus& region : installed.GetResult()) {
    Line line = Out();
    line << "  region " << region.id << ": "
         << (region.status == datastore::RegionStatus::kInstalled ? "Installed" : "Pending") << ", groups";
    for (const std::string& group : region.layer_groups) {
      line << " " << group;
    }
    line << "\n";
  }
  return true;
}

// Whether the region is installed for the example's layer groups. Before
// anything is installed the manager may answer an error: not installed.
bool IsInstalled(Manager& manager, datastore::CatalogHandle catalog, std::uint64_t region_id) {
  BeginStep("GetInstalledMapRegions");
  const auto installed = manager.GetInstalledMapRegions(catalog);
  if (!installed.IsSuccessful()) {
    return false;
  }
  return std::any_of(installed.GetResult().begin(), installed.GetResult().end(),
                     [region_id](const datastore::MapRegionStatus& region) {
                       return region.id == region_id && region.status == datastore::RegionStatus::kInstalled &&
                              region.layer_groups == kLayerGroups;
                     });
}

// The catalog's map regions. A region prefetch is refused
// (kPreconditionFailed) unless this process has listed them.
std::optional<Manager::MapRegionsResponse> GetMapRegions(Manager& manager, datastore::CatalogHandle catalog) {
  BeginStep("GetMapRegions");
  auto regions = Await<Manager::MapRegionsResponse>(
      [&](auto deliver) { return Refusal<Manager::MapRegionsResponse>(manager.GetMapRegions(catalog, deliver)); });
  if (!regions || !regions->IsSuccessful() || !regions->GetResult().map_packages ||
      !regions->GetResult().region_sizes) {
    Fail("GetMapRegions", ErrorOf(regions), ReasonOf(regions));
    return std::nullopt;
  }
  return regions;
}

// Lists the regions; the first region's id and its first data tile.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ListRegions(Manager& manager,
                                                                   datastore::CatalogHandle catalog) {
  const auto regions = GetMapRegions(manager, catalog);
  if (!regions) {
    return std::nullopt;
  }
  const auto& packages = *regions->GetResult().map_packages;
  const auto& sizes = *regions->GetResult().region_sizes;
  if (packages.regions().empty() || packages.regions(0).data_tiles().empty()) {
    Err() << "offline_example: the catalog offers no region with data tiles\n";
    return std::nullopt;
  }
  Out() << "Map regions of " << kCatalog << ":\n";
  for (const auto& region : packages.regions()) {
    const auto size = sizes.find(region.id());
    Out() << "  region " << region.id() << " \"" << (region.names().empty() ? "" : region.names(0).text())
              << "\", " << region.data_tiles_size() << " tiles, " << (size == sizes.end() ? 0 : size->second.size)
              << " bytes\n";
  }
  return std::make_pair(packages.regions(0).id(), packages.regions(0).data_tiles(0));
}

// Installs the region for isa and rendering, unless an earlier run did, and
// lists what is installed.
bool Install(Manager& manager, datastore::CatalogHandle catalog, std::uint64_t region_id) {
  Out() << "Prefetching region " << region_id << " for isa and rendering:\n";
  // A prefetch of a region that is installed already would answer
  // kDuplicate: an earlier run did this step.
  if (IsInstalled(manager, catalog, region_id)) {
    Out() << "  done: region " << region_id << " was installed already\n";
    return PrintInstalled(manager, catalog);
  }
  BeginStep("PrefetchMapRegions");
  datastore::MapRegionsPrefetchRequest request;
  request.region_ids = {region_id};
  request.layer_groups = kLayerGroups;
  auto print_mutex = std::make_shared<std::mutex>();
  auto wait = std::make_shared<JobWait<Manager::PrefetchResponse>>();
  manager.PrefetchMapRegions(
      catalog, request, [wait](Manager::PrefetchResponse answer) { wait->Deliver(std::move(answer)); },
      [print_mutex, wait](datastore::MapRegionPrefetchStatus status) {
        if (!wait->Note(status)) {
          std::lock_guard<std::mutex> lock(*print_mutex);
          PrintProgress("  progress: ", status);
        }
      });
  const auto prefetched = wait->Wait("PrefetchMapRegions");
  if (wait->Paused()) {
    return false;
  }
  if (!prefetched || !prefetched->IsSuccessful()) {
    return Fail("PrefetchMapRegions", ErrorOf(prefetched), ReasonOf(prefetched));
  }
  std::lock_guard<std::mutex> lock(*print_mutex);
  for (const auto& status : prefetched->GetResult().statuses) {
    PrintProgress("  done: ", status);
  }
  for (const auto& failed : prefetched->GetResult().failed_layer_groups) {
    Out() << "Prefetch failed for layer group " << failed.layer_group << ": "
              << datastore::ErrorToString(failed.error) << "\n";
  }
  if (!PrintInstalled(manager, catalog)) {
    return false;
  }
  if (!prefetched->GetResult().failed_layer_groups.empty()) {
    return Fail("PrefetchMapRegions of layer group " + prefetched->GetResult().failed_layer_groups.front().layer_group,
                prefetched->GetResult().failed_layer_groups.front().error);
  }
  return true;
}

// Loads every "rendering" layer of the tile from the cache alone.
bool ReadOffline(Server& server, datastore::CatalogHandle catalog, std::uint64_t quad_key) {
  BeginStep("GetLayerNames");
  const auto tile = tesk::geo::TileKey::FromQuadKey64(quad_key);
  datastore::LayerNamesRequest names_request{"rendering", static_cast<std::uint32_t>(tile.Level()),
                                             tesk::client::CacheOnly};
  using Names = tesk::client::ApiResponse<std::vector<std::string>, datastore::Error>;
  const auto names = Await<Names>(
      [&](auto deliver) { return Refusal<Names>(server.GetLayerNames(catalog, names_request, deliver)); });
  if (!names || !names->IsSuccessful() || names->GetResult().empty()) {
    return Fail("GetLayerNames", ErrorOf(names), ReasonOf(names));
  }
  BeginStep("Load");
  datastore::ServerLoadRequest request;
  request.tile_key = tile;
  request.fetch_option = tesk::client::CacheOnly;
  request.layer_groups.push_back({{"rendering"}, catalog});
  for (const std::string& name : names->GetResult()) {
    request.AddLayer(catalog, name, datastore::ServerLoadRequest::LayerDataType::Decoded);
  }
  auto answers = std::make_shared<std::vector<Server::LayerResponse>>();
  auto answers_mutex = std::make_shared<std::mutex>();
  // Layer answers that could not be kept for want of memory: the load then
  // failed for that, not for a layer missing from the cache.
  auto unkept = std::make_shared<std::atomic<int>>(0);
  using Done = tesk::client::ApiResponse<tesk::client::ApiNoResult, datastore::Error>;
  const auto done = Await<Done>([&](auto deliver) {
    server.Load(
        request,
        [answers, answers_mutex, unkept](Server::LayerResponse answer) {
          std::lock_guard<std::mutex> lock(*answers_mutex);
          try {
            answers->push_back(std::move(answer));
          } catch (const std::bad_alloc&) {
            ::tesk::thread::NoteOutOfMemory();
            ++*unkept;
          }
        },
        deliver, tesk::client::CancellationContext());
    return std::optional<Done>();
  });
  if (!done || !done->IsSuccessful()) {
    return Fail("Load", ErrorOf(done), ReasonOf(done));
  }
  std::lock_guard<std::mutex> lock(*answers_mutex);
  // The layers answer in any order; the names are printed sorted.
  bool all_layers = answers->size() == names->GetResult().size();
  std::vector<std::string> loaded;
  const Server::LayerResponse* first_failed = nullptr;
  for (const Server::LayerResponse& answer : *answers) {
    loaded.push_back(answer.GetPayload().layer_name);
    all_layers = all_layers && answer.IsSuccessful();
    if (!answer.IsSuccessful() && first_failed == nullptr) {
      first_failed = &answer;
    }
  }
  std::sort(loaded.begin(), loaded.end());
  {
    Line line = Out();
    line << "Tile " << tile.ToTileId() << " read offline, layers:";
    for (const std::string& name : loaded) {
      line << " " << name;
    }
    line << "\n";
  }
  if (first_failed != nullptr) {
    // The failed layer's own cause says what to fix (out of memory, a
    // damaged cache), not a bare "not found".
    return Fail("Load of layer " + first_failed->GetPayload().layer_name, first_failed->GetError(),
                first_failed->GetReason());
  }
  if (*unkept > 0) {
    return Fail("Load of every layer", datastore::Error::kUnknown,
                "a layer's answer could not be kept: out of memory");
  }
  return all_layers || Fail("Load of every layer", datastore::Error::kNotFound);
}

// Runs one update request through a catalog at the regions' version, its
// progress printed or not; the version they stand at afterwards.
std::optional<std::int64_t> RunUpdate(Server& server, std::int64_t from,
                                      const datastore::MapRegionsUpdateRequest& request, bool print_progress) {
  const auto catalog = AddCatalog(server, from);
  if (!catalog) {
    return std::nullopt;
  }
  BeginStep("UpdateMapRegions");
  auto print_mutex = std::make_shared<std::mutex>();
  auto wait = std::make_shared<JobWait<Manager::UpdateResponse>>();
  server.GetCacheUpdateManager()->UpdateMapRegions(
      *catalog, request, [wait](Manager::UpdateResponse answer) { wait->Deliver(std::move(answer)); },
      [print_mutex, print_progress, wait](datastore::MapRegionUpdateStatus status) {
        if (!wait->Note(status) && print_progress) {
          std::lock_guard<std::mutex> lock(*print_mutex);
          PrintProgress("  progress: ", status);
        }
      });
  const auto updated = wait->Wait("UpdateMapRegions");
  server.ReleaseCatalog(*catalog);
  if (wait->Paused()) {
    return std::nullopt;
  }
  if (!updated || !updated->IsSuccessful()) {
    Fail("UpdateMapRegions", ErrorOf(updated), ReasonOf(updated));
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(*print_mutex);
  return updated->GetResult().version;
}

// Resumes the update that a killed run left pending (the server's
// Initialize answered kPendingUpdate), with the request its record
// describes, through a catalog at its base version. Until it ends the
// manager refuses prefetches, and the journal may list the regions pending
// at the new version. True when none is pending or it completed.
bool ResumePendingUpdate(Server& server) {
  BeginStep("GetPendingUpdateParameters");
  const auto pending = server.GetCacheUpdateManager()->GetPendingUpdateParameters();
  if (!pending.IsSuccessful()) {
    return true;
  }
  const datastore::PendingUpdateParameters& record = pending.GetResult();
  Err() << "offline_example: resuming the update from version " << record.base_version << " to "
            << record.target_version << " that an earlier run left pending\n";
  datastore::MapRegionsUpdateRequest request;
  request.layer_groups = record.layer_groups;
  request.target_version = record.target_version;
  request.commit_policy = record.commit_policy;
  return RunUpdate(server, record.base_version, request, false).has_value();
}

// Moves the installed regions, standing at `installed`, to the platform's
// latest version, by patches where the platform has them, when that version
// is newer than `version` (the one the example installs); the version they
// stand at afterwards. Regions an earlier run updated already need nothing.
std::optional<std::int64_t> Update(Server& server, std::int64_t version, std::int64_t installed) {
  const auto catalog = AddCatalog(server, installed);
  if (!catalog) {
    return std::nullopt;
  }
  BeginStep("GetLatestVersion");
  using Version = tesk::client::ApiResponse<std::int64_t, datastore::Error>;
  const auto latest = Await<Version>(
      [&](auto deliver) { return Refusal<Version>(server.GetLatestVersion(*catalog, deliver)); });
  server.ReleaseCatalog(*catalog);
  if (!latest || !latest->IsSuccessful()) {
    Fail("GetLatestVersion", ErrorOf(latest), ReasonOf(latest));
    return std::nullopt;
  }
  if (latest->GetResult() <= version) {
    Out() << "No version newer than " << version << ": nothing to update\n";
    return installed;
  }
  Out() << "Updating the installed regions to version " << latest->GetResult() << ":\n";
  std::optional<std::int64_t> now = installed;
  if (installed < latest->GetResult()) {
    datastore::MapRegionsUpdateRequest request;
    request.target_version = latest->GetResult();
    now = RunUpdate(server, installed, request, true);
  }
  if (now) {
    Out() << "Update done: version " << *now << "\n";
  }
  return now;
}

bool Remove(Server& server, datastore::CatalogHandle catalog, std::uint64_t region) {
  BeginStep("RemoveMapRegions");
  Manager& manager = *server.GetCacheUpdateManager();
  const auto removed = Await<Manager::RemoveMapRegionsResponse>(
      [&](auto deliver) {
        return Refusal<Manager::RemoveMapRegionsResponse>(manager.RemoveMapRegions(catalog, {region}, deliver));
      });
  if (!removed || !removed->IsSuccessful()) {
    return Fail("RemoveMapRegions", ErrorOf(removed), ReasonOf(removed));
  }
  {
    Line line = Out();
    line << "Removed regions:";
    for (const std::uint64_t id : removed->GetResult()) {
      line << " " << id;
    }
    line << "\n";
  }
  return PrintInstalled(manager, catalog);
}

bool RunExample(const std::string& folder, std::int64_t version) {
  // The version the regions stand at: `version` unless an earlier run
  // installed and updated them.
  std::int64_t installed = version;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> chosen;
  {
    const auto server = OpenServer(folder, "MutableCache", true);
    if (server && !ResumePendingUpdate(*server)) {
      return false;
    }
    const auto listed = server ? AddCatalog(*server, version) : std::nullopt;
    chosen = listed ? ListRegions(*server->GetCacheUpdateManager(), *listed) : std::nullopt;
    if (!chosen) {
      return false;
    }
    std::optional<datastore::CatalogHandle> catalog = listed;
    installed = InstalledVersion(*server).value_or(version);
    if (installed != version) {
      // The offline operations answer for the catalog at the regions'
      // version, whose regions are listed too before a prefetch.
      server->ReleaseCatalog(*listed);
      catalog = AddCatalog(*server, installed);
      if (!catalog || !GetMapRegions(*server->GetCacheUpdateManager(), *catalog)) {
        return false;
      }
    }
    if (!Install(*server->GetCacheUpdateManager(), *catalog, chosen->first)) {
      return false;
    }
  }  // The protected cache has one server at a time.
  {
    const auto server = OpenServer(folder, "OfflineMutableCache", false);
    const auto catalog = server ? AddCatalog(*server, installed) : std::nullopt;
    if (!catalog || !ReadOffline(*server, *catalog, chosen->second)) {
      return false;
    }
  }
  const auto server = OpenServer(folder, "MutableCache", true);
  const auto updated = server ? Update(*server, version, installed) : std::nullopt;
  if (!updated) {
    return false;
  }
  const auto catalog = AddCatalog(*server, *updated);
  if (!catalog || (*updated != version && !PrintInstalled(*server->GetCacheUpdateManager(), *catalog))) {
    return false;
  }
  return Remove(*server, *catalog, chosen->first);
}

// The program's arguments and platform setting read, the example's run.
int RunFromArguments(int argc, char** argv) {
  std::int64_t version = 179;
  bool version_read = true;
  if (argc == 3) {
    const char* end = argv[2] + std::strlen(argv[2]);
    const auto [stop, error] = std::from_chars(argv[2], end, version);
    version_read = error == std::errc() && stop == end;
  }
  const bool folder_named = argc >= 2 && argv[1][0] != '\0';
  if (argc < 2 || argc > 3 || !version_read || !folder_named) {
    // An empty path names no folder; read as one, it would put the caches
    // at the root of the file system.
    if (argc >= 2 && argc <= 3 && !folder_named) {
      Err() << "offline_example: the cache folder is empty; name a folder\n";
    }
    Err() << "Usage: " << argv[0] << " <cache folder> [catalog version]\n";
    return 2;
  }
  BeginStep("reading the platform setting");
  const sorv::maps::ulvo::DirectEndpointProvider endpoint;
  if (!endpoint.IsConfigured()) {
    Err() << "offline_example: no platform is configured: " << endpoint.GetProblem() << "\n";
    return 1;
  }
  return RunExample(argv[1], version) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that none takes a standard stream's number.
  (void)sorv::maps::ulvo::OpenClosedStandardStreams();
  // Before any thread starts: under an address-space limit the limit goes
  // to the run's data, not to malloc's per-thread reservations.
  (void)sorv::maps::ulvo::FitMallocToAddressSpaceLimit();
  try {
    return RunFromArguments(argc, argv);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // What the run held is given back by now; the line is made of literals,
    // so writing it needs no memory of its own. Only a run that ran out
    // before its first step has no step to name.
    if (g_step != nullptr) {
      WriteLine(STDERR_FILENO, {"offline_example: ", g_step, " failed: out of memory (std::bad_alloc)\n"});
    } else {
      WriteLine(STDERR_FILENO, {"offline_example: out of memory (std::bad_alloc), the run ends\n"});
    }
  } catch (const std::exception& error) {
    if (g_step != nullptr) {
      WriteLine(STDERR_FILENO, {"offline_example: ", g_step, " failed: ", error.what(), "\n"});
    } else {
      WriteLine(STDERR_FILENO, {"offline_example: the run ends: ", error.what(), "\n"});
    }
  }
  return 1;
}
