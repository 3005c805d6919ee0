/*
 * Drives UlvoMapEngine through LoadTile and checks the answer, the log, the thread count and what
 * reached the data store server. The fixture points the process environment at a temporary profile
 * folder and a loopback endpoint, and its factory notes the settings of each server the engine
 * asks for before handing back the shared server_. A test therefore sets the environment,
 * settings_ and server_ first, builds the engine next and loads last. The closing tests pass the
 * answer on to JudgeTileLoad for the tile's cause, and run the whole loader over the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/core/geo/TileKey.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedDescriptors.h"
#include "tests/support/TempDirectory.h"
#include "tools/loader/DirectEndpointProvider.h"
#include "tools/loader/RunLoader.h"
#include "tools/loader/TileLoadVerdict.h"
#include "tools/loader/UlvoMapEngine.h"
#include "tools/loader/tests/EngineTestSupport.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using sorv::maps::ulvo::DataStoreServerFactory;
using sorv::maps::ulvo::JudgeTileLoad;
using sorv::maps::ulvo::kDirectEndpointVariable;
using sorv::maps::ulvo::TileLoadResponse;
using sorv::maps::ulvo::UlvoEngineSettings;
using sorv::maps::ulvo::UlvoMapEngine;
using sorv::maps::ulvo::test::CatalogAddingServer;
using sorv::maps::ulvo::test::ProcessThreadCount;
using sorv::maps::ulvo::test::ScopedEnvironmentVariable;
using sorv::maps::ulvo::test::WriteWholeFile;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;
using tesk::quellan::datastore::ServerLoadRequest;

namespace engine_test {

constexpr const char* kUlvo = "vkn:varnok:data::tesk-varnok:ulvo";
// The part of the log line before the place that was searched, so a count of it does not depend on
// the temporary folder's name.
constexpr const char* kNoCredentials = "No valid authentication credentials found in ";
// The level-14 tile at column 13721 and row 5238, counted from 180 degrees west and 90 degrees
// south in steps of 360 / 2^14 degrees. It is also the south-west tile of the box in the last
// test.
const tesk::geo::TileKey kTile = tesk::geo::TileKey::FromTileId("389114729");

// What the engine handed to the server factory; the shared parts are only
// noted, so that the test keeps no thread of the engine alive.
struct SeenSettings {
  // A copy of the values, which stays readable after the engine has torn the tile's server down.
  tesk::cache::CacheSettings cache;
  std::int32_t max_attempts = 0;
  std::int32_t timeout = 0;
  std::int64_t connection_timeout = 0;
  std::int64_t transfer_timeout = 0;
  std::int32_t initial_backdown_period = 0;
  // Holding the scheduler or network pointer itself would keep its threads running and upset the
  // thread counts, so a flag records that one was given.
  bool has_scheduler = false;
  bool has_network = false;
  std::string endpoint;
};

// Counts lines, not occurrences: a line that holds the text twice counts once. The tests use it
// where a message must appear once per run or once per tile, which a plain Contains cannot tell
// apart.
std::size_t CountLines(const tesk::test::LogCapture& log, const std::string& text) {
  const auto lines = log.Lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Shared ground for the engine tests: a profile folder of its own, the environment that leads to
// it, default settings without a key, and a server that records what it is asked. GoogleTest
// builds a new fixture for each test, so seen_ and server_ start fresh.
class UlvoMapEngineTest : public ::testing::Test {
 protected:
  // HOME leads to an empty folder and USERPROFILE is unset, so a credentials file in the real home
  // of whoever runs the tests cannot change a result. The settings name no key, hence a test
  // without a file of its own loads without credentials.
  UlvoMapEngineTest()
      : home_(std::make_unique<ScopedEnvironmentVariable>("HOME", profile_.Path())),
        user_profile_(std::make_unique<ScopedEnvironmentVariable>("USERPROFILE", std::nullopt)),
        endpoint_(std::make_unique<ScopedEnvironmentVariable>(kDirectEndpointVariable, "http://127.0.0.1:9")) {
    settings_.catalog_vkn = kUlvo;
    settings_.catalog_version = 180;
    settings_.cache_root = "./diskcache/";
  }

  // The lambda reads server_ when it is called, not when it is made, so a test may replace server_
  // up to the load. It holds a plain this and must not outlive the fixture. Each call adds one
  // entry to seen_, whose size is thus the number of servers asked for.
  DataStoreServerFactory Factory() {
    return [this](DataStoreServerSettings settings) -> std::shared_ptr<tesk::quellan::datastore::AbstractDataStoreServer> {
      SeenSettings seen;
      seen.cache = settings.cache_settings;
      seen.max_attempts = settings.retry_settings.max_attempts;
      seen.timeout = settings.retry_settings.timeout;
      seen.connection_timeout = settings.retry_settings.connection_timeout;
      seen.transfer_timeout = settings.retry_settings.transfer_timeout;
      seen.initial_backdown_period = settings.retry_settings.initial_backdown_period;
      seen.has_scheduler = settings.task_scheduler != nullptr;
      seen.has_network = settings.network != nullptr;
      // The provider is called here, while the settings are at hand, so that a test can compare
      // the address it resolves to.
      seen.endpoint = settings.catalog_endpoint_provider(tesk::client::VKN(kUlvo));
      seen_.push_back(seen);
      return server_;
    };
  }

  // Writes the file where the engine looks for it under HOME. The folder may exist already, as
  // create_directories accepts that.
  void WriteCredentialsFile(const std::string& text) {
    std::filesystem::create_directories(profile_.Join(".varnok"));
    WriteWholeFile(profile_.Join(".varnok/credentials.properties"), text);
  }

  // Declared before the environment variables because the constructor needs its path for HOME;
  // being first, it is also destroyed last, after they are gone.
  tesk::test::TempDirectory profile_;
  std::unique_ptr<ScopedEnvironmentVariable> home_;
  std::unique_ptr<ScopedEnvironmentVariable> user_profile_;
  std::unique_ptr<ScopedEnvironmentVariable> endpoint_;
  UlvoEngineSettings settings_;
  std::shared_ptr<CatalogAddingServer> server_ = std::make_shared<CatalogAddingServer>();
  std::vector<SeenSettings> seen_;
};

TEST_F(UlvoMapEngineTest, BuildsADataStorePerTileAndLeavesNoThreadBehind) {
  // Starts offline so that the IsOnline check further down proves that the engine switched the
  // server on.
  server_->SetOnline(false);
  UlvoMapEngine engine(settings_, Factory());
  // Counted with the engine already built, so a difference after a load comes from the tile's own
  // scheduler, network or client.
  const int threads_before = ProcessThreadCount();
  for (int round = 0; round < 2; ++round) {
    // IsaSegment is named twice: the two results and their order show that the repeat is dropped
    // and the first mention keeps its place.
    const TileLoadResponse response = engine.LoadTile(kTile, {"IsaSegment", "IsaNode", "IsaSegment"});
    ASSERT_TRUE(response.IsSuccessful()) << round;
    ASSERT_EQ(response.GetResult().size(), 2u);
    EXPECT_EQ(response.GetResult()[0].GetPayload().layer_name, "IsaSegment");
    EXPECT_EQ(response.GetResult()[1].GetPayload().layer_name, "IsaNode");
    EXPECT_EQ(ProcessThreadCount(), threads_before) << round;
  }

  // A repeated name is asked once, in decoded form, for the tile.
  const std::vector<ServerLoadRequest> loads = server_->LoadRequests();
  // Two rounds with one load each; a second request for the repeated layer would make the count
  // larger.
  ASSERT_EQ(loads.size(), 2u);
  ASSERT_EQ(loads[0].layers.size(), 2u);
  EXPECT_EQ(loads[0].tile_key, kTile);
  EXPECT_EQ(loads[0].layers[0].name, "IsaSegment");
  EXPECT_EQ(loads[0].layers[1].name, "IsaNode");
  for (const auto& layer : loads[0].layers) {
    EXPECT_EQ(layer.type, ServerLoadRequest::LayerDataType::Decoded);
  }
  EXPECT_TRUE(server_->IsOnline());
  const auto added = server_->Added();
  // One catalog per round, since each tile gets a data store of its own and nothing is carried
  // over from the tile before.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].first, kUlvo);
  EXPECT_EQ(added[0].second.version, 180);
  EXPECT_EQ(added[0].second.patch_catalog, std::string(kUlvo) + "-patch");
  // Each client gave its catalog reference back when it was torn down.
  EXPECT_EQ(server_->ReleasedHandles().size(), 2u);
  // Zero references after two rounds: a client that kept its catalog would leave a one here.
  EXPECT_EQ(server_->References(0), 0);
  EXPECT_EQ(server_->References(1), 0);

  ASSERT_EQ(seen_.size(), 2u);
  const SeenSettings& seen = seen_[0];
  // The double slash comes from a root that ends in a slash, "./diskcache/", joined to
  // "/MutableCache". POSIX reads repeated slashes as one, so the path still leads to the same
  // folder.
  EXPECT_EQ(seen.cache.disk_path_mutable, "./diskcache//MutableCache");
  EXPECT_EQ(seen.cache.disk_path_protected, "./diskcache//ProtectCache");
  EXPECT_EQ(seen.cache.compression, 1);
  // The sizes are 32 * 1024 * 1024 for storage and chunk, 2 * 1024 * 1024 for a file and 1024 *
  // 1024 for the memory cache.
  EXPECT_EQ(seen.cache.max_disk_storage, 33554432u);
  EXPECT_EQ(seen.cache.max_chunk_size, 33554432u);
  EXPECT_EQ(seen.cache.max_file_size, 2097152u);
  EXPECT_EQ(seen.cache.max_memory_cache_size, 1048576u);
  EXPECT_EQ(seen.cache.eviction_policy, tesk::cache::kEvictionLru);
  EXPECT_EQ(seen.max_attempts, 6);
  EXPECT_EQ(seen.timeout, 180);
  EXPECT_EQ(seen.connection_timeout, 30000);
  EXPECT_EQ(seen.transfer_timeout, 120000);
  EXPECT_EQ(seen.initial_backdown_period, 200);
  EXPECT_TRUE(seen.has_scheduler);
  EXPECT_TRUE(seen.has_network);
  // The provider appends /direct/v1 to the address in the environment variable.
  EXPECT_EQ(seen.endpoint, "http://127.0.0.1:9/direct/v1");
}

// A key counts only when the settings hold both its parts; otherwise id, secret and token endpoint
// are looked for together in the profile file. The row with an id but no secret shows that the
// sources are not mixed: it expects file-id, not id.
TEST_F(UlvoMapEngineTest, CredentialsComeFromTheSettingsElseTheProfileFile) {
  const std::string file =
      "varnok.access.key.id=file-id\nvarnok.access.key.secret=file-secret\n"
      "varnok.token.endpoint.url=http://127.0.0.1:7/oauth2/token\n";
  const struct {
    const char* name;
    std::string id;
    std::string secret;
    std::optional<std::string> file;
    std::optional<std::string> expected_id;
    std::string expected_endpoint;
    // Zero by default, so that just the row whose file lacks the endpoint has to name a count.
    std::size_t no_endpoint_lines = 0;
  } cases[] = {
      {"both given: the file is not read", "id", "secret", file, "id", ""},
      {"a secret without an id: the file", "", "secret", file, "file-id", "http://127.0.0.1:7/oauth2/token"},
      {"an id without a secret: the file", "id", "", file, "file-id", "http://127.0.0.1:7/oauth2/token"},
      {"nothing anywhere", "", "", std::nullopt, std::nullopt, ""},
      // Every sign-in is refused; the run says why once, whatever the tiles.
      {"a file without a token endpoint", "", "", "varnok.access.key.id=file-id\nvarnok.access.key.secret=s\n",
       "file-id", "", 1},
  };
  for (const auto& c : cases) {
    // Clears the file of the row before, which would otherwise supply a key to the row that
    // expects none.
    std::filesystem::remove_all(profile_.Join(".varnok"));
    if (c.file) {
      WriteCredentialsFile(*c.file);
    }
    settings_.access_key_id = c.id;
    settings_.access_key_secret = c.secret;
    // A new server per row keeps Added() at the two entries of this row's loads.
    server_ = std::make_shared<CatalogAddingServer>();
    tesk::test::LogCapture log;
    UlvoMapEngine engine(settings_, Factory());
    engine.LoadTile(kTile, {"IsaNode"});
    // The second load tells the two kinds of message apart: missing credentials are logged for
    // each tile, so twice, and a missing token endpoint once for the engine.
    engine.LoadTile(kTile, {"IsaNode"});
    const auto added = server_->Added();
    // The catalog is added even when no key was found; it then carries no credentials.
    ASSERT_EQ(added.size(), 2u) << c.name;
    const auto& credentials = added[0].second.credentials;
    // An ASSERT, because the lines below dereference expected_id, which must hold a value whenever
    // credentials does.
    ASSERT_EQ(credentials.has_value(), c.expected_id.has_value()) << c.name;
    if (credentials) {
      EXPECT_EQ(credentials->key_id, *c.expected_id) << c.name;
      EXPECT_EQ(credentials->endpoint_url, c.expected_endpoint) << c.name;
    }
    // Once per tile when there are none, never otherwise.
    EXPECT_EQ(CountLines(log, std::string("UlvoMapEngineImpl - ") + kNoCredentials), c.expected_id ? 0u : 2u)
        << c.name;
    EXPECT_EQ(CountLines(log, "No token endpoint: " + profile_.Join(".varnok/credentials.properties") +
                                  " holds no varnok.token.endpoint.url"),
              c.no_endpoint_lines)
        << c.name;
  }
}

// Three ways for a load to fail: the server refuses the catalog, the load ends in an error, or the
// request names no layers. In each one LoadTile returns an answer instead of throwing or waiting.
TEST_F(UlvoMapEngineTest, FailedStepsAreLoggedAndTheLoadStillAnswers) {
  {
    // The server has no catalog: that is said, and the tile fails with the
    // server's reason (a cache it could not open, say), not with the
    // client's "no catalog resolved" of a load that could find nothing.
    for (const Error refusal : {Error::kAccessDenied, Error::kCacheIO}) {
      server_ = std::make_shared<CatalogAddingServer>();
      // Set before the load, as the catalog is added during LoadTile and not when the engine is
      // built.
      server_->RefuseAddCatalog(refusal);
      tesk::test::LogCapture log;
      UlvoMapEngine engine(settings_, Factory());
      const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
      EXPECT_FALSE(response.IsSuccessful());
      EXPECT_EQ(response.GetError(), refusal);
      EXPECT_TRUE(response.GetResult().empty());
      EXPECT_TRUE(log.Contains("UlvoMapEngineImpl - Failed to add catalog to server: " + ErrorToString(refusal)));
      // After a refused catalog the server is not asked for the tile at all.
      EXPECT_EQ(server_->LoadCount(), 0u);
    }
  }
  {
    // The load itself fails: its error is the answer.
    server_ = std::make_shared<CatalogAddingServer>();
    server_->SetDoneError(Error::kServiceUnavailable);
    UlvoMapEngine engine(settings_, Factory());
    const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), Error::kServiceUnavailable);
  }
  {
    // No layers: the client refuses the request, and LoadTile returns.
    server_ = std::make_shared<CatalogAddingServer>();
    UlvoMapEngine engine(settings_, Factory());
    EXPECT_FALSE(engine.LoadTile(kTile, {}).IsSuccessful());
    EXPECT_EQ(server_->LoadCount(), 0u);
  }
}

// A server that is missing altogether throws, unlike the failures above, which come back as an
// answer. Both a factory that returns null and one that throws end in std::runtime_error.
TEST_F(UlvoMapEngineTest, AServerThatCannotBeMadeThrowsAfterTearingDown) {
  const int threads_before = ProcessThreadCount();
  UlvoMapEngine null_server(settings_, [](DataStoreServerSettings) { return nullptr; });
  EXPECT_THROW(null_server.LoadTile(kTile, {"IsaNode"}), std::runtime_error);
  // The return type is spelled out because a body that just throws would be deduced as void, which
  // does not convert to the factory's type.
  UlvoMapEngine throwing(settings_, [](DataStoreServerSettings) -> std::shared_ptr<CatalogAddingServer> {
    throw std::runtime_error("no disk");
  });
  EXPECT_THROW(throwing.LoadTile(kTile, {"IsaNode"}), std::runtime_error);
  // The count was taken before either engine existed, so this also shows that a built engine holds
  // no thread between loads.
  EXPECT_EQ(ProcessThreadCount(), threads_before);
}

TEST_F(UlvoMapEngineTest, ALostAnswerFailsTheTileAfterTheBound) {
  server_->SetLoadMode(CatalogAddingServer::Mode::kNever);
  // Short, because the test waits the whole of it: the server in this mode gives no answer.
  settings_.load_timeout = std::chrono::milliseconds(100);
  tesk::test::LogCapture log;
  UlvoMapEngine engine(settings_, Factory());
  const int threads_before = ProcessThreadCount();
  const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
  EXPECT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), Error::kTimeOut);
  EXPECT_TRUE(log.Contains("Tile load timed out, tile=389114729, timeout_ms=100"));
  // Giving up on the answer must still stop the tile's threads, or a long run would gather more of
  // them with every lost tile.
  EXPECT_EQ(ProcessThreadCount(), threads_before);
  // A load that answers in time is not cut short by the bound.
  server_->SetLoadMode(CatalogAddingServer::Mode::kThread);
  settings_.load_timeout = std::chrono::seconds(30);
  UlvoMapEngine patient(settings_, Factory());
  EXPECT_TRUE(patient.LoadTile(kTile, {"IsaNode"}).IsSuccessful());
}

// Without a usable endpoint each tile fails with kPreconditionFailed before a server is made. The
// second row needs another host, since the fixture's plain http address on the loopback is
// accepted.
TEST_F(UlvoMapEngineTest, WithoutAPlatformTheEngineSaysSoOnceAndEveryTileFails) {
  const struct {
    const char* name;
    std::optional<std::string> endpoint;
    const char* reason;
  } cases[] = {
      {"not set", std::nullopt, "VARNOK_DIRECT_ENDPOINT is not set"},
      {"plain http to another host", "http://platform.example", "must use https"},
  };
  for (const auto& c : cases) {
    // Destroys the old object before the new one is built. With the assignment alone the old
    // destructor would run last and could put the earlier value over the new one.
    endpoint_.reset();
    endpoint_ = std::make_unique<ScopedEnvironmentVariable>(kDirectEndpointVariable, c.endpoint);
    seen_.clear();
    tesk::test::LogCapture log;
    UlvoMapEngine engine(settings_, Factory());
    // Two tiles, so that the counts of one below prove the message belongs to the engine and not
    // to the tile.
    for (int tile = 0; tile < 2; ++tile) {
      const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
      EXPECT_FALSE(response.IsSuccessful()) << c.name;
      EXPECT_EQ(response.GetError(), Error::kPreconditionFailed) << c.name;
    }
    EXPECT_EQ(CountLines(log, "UlvoMapEngineImpl - No platform is configured"), 1u) << c.name;
    EXPECT_EQ(CountLines(log, c.reason), 1u) << c.name;
    // An empty seen_ means the factory was not called.
    EXPECT_TRUE(seen_.empty()) << c.name;
    EXPECT_EQ(CountLines(log, kNoCredentials), 0u) << c.name;
  }
}

// No descriptor left for the credentials file says so; the tile fails at
// once rather than load without the key and be refused access.
TEST_F(UlvoMapEngineTest, CredentialsFileWithoutADescriptorFailsTheTileNamingWhy) {
  WriteCredentialsFile("varnok.access.key.id=file-id\nvarnok.access.key.secret=file-secret\n");
  tesk::test::LogCapture log;
  UlvoMapEngine engine(settings_, Factory());
  {
    // The refusal lasts until the end of this block, and the load after it runs with descriptors
    // again.
    const tesk::test::RefusedDescriptors refused(tesk::test::RefusedDescriptors::Call::kOpen);
    const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), Error::kPreconditionFailed);
  }
  EXPECT_EQ(CountLines(log, "could not be read: Too many open files"), 1u);
  // A file that cannot be opened is kept apart from one that is absent: the missing credentials
  // message would send the reader after the wrong cause.
  EXPECT_EQ(CountLines(log, kNoCredentials), 0u);
  EXPECT_TRUE(seen_.empty());
  // With descriptors back the same engine loads with the key.
  engine.LoadTile(kTile, {"IsaNode"});
  // One catalog in all: the failed tile added none, and the failure was not remembered by the
  // engine.
  ASSERT_EQ(server_->Added().size(), 1u);
  EXPECT_TRUE(server_->Added()[0].second.credentials.has_value());
}

// The tile's line names what the process ran out of and the file, not only
// the code a load that cannot start answers.
TEST_F(UlvoMapEngineTest, ATileWhoseCredentialsFileHasNoDescriptorNamesTheFileInItsCause) {
  WriteCredentialsFile("varnok.access.key.id=file-id\nvarnok.access.key.secret=file-secret\n");
  UlvoMapEngine engine(settings_, Factory());
  std::string cause;
  {
    const tesk::test::RefusedDescriptors refused(tesk::test::RefusedDescriptors::Call::kOpen);
    const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), Error::kPreconditionFailed);
    // The response carries the error code, while the engine keeps the text of why no connection
    // was made; JudgeTileLoad joins the two into one cause.
    cause = JudgeTileLoad(response, {"IsaNode"}, engine.UnmadeConnectionReason()).cause;
  }
  EXPECT_EQ(cause, "the load failed: the credentials in " + profile_.Join(".varnok/credentials.properties") +
                       " could not be read: Too many open files (kPreconditionFailed)");
}

// A cache file that cannot be opened: the storage's reason, with the file,
// reaches the tile's line through the server's answer.
TEST_F(UlvoMapEngineTest, ATileWhoseCacheFileCannotBeOpenedNamesTheFileAndTheReason) {
  tesk::test::TempDirectory caches;
  // leveldb cannot open a folder as its lock file.
  std::filesystem::create_directories(caches.Join("MutableCache/LOCK"));
  // Ends in a slash like the default root, as the engine appends the cache folder's name to it.
  settings_.cache_root = caches.Path() + "/";
  settings_.access_key_id = "id";
  settings_.access_key_secret = "secret";
  // A real DataStoreServer takes the place of server_ here, because the failure has to come from
  // opening a cache on disk. The result of Initialize is dropped so that the factory still returns
  // the server and the load itself reports the error.
  UlvoMapEngine engine(settings_, [](DataStoreServerSettings settings) {
    auto server = std::make_shared<tesk::quellan::datastore::DataStoreServer>(std::move(settings));
    (void)server->Initialize();
    return server;
  });
  const TileLoadResponse response = engine.LoadTile(kTile, {"IsaNode"});
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), Error::kCacheIO);
  // No reason from the engine is passed, so the file and the system's message must have come with
  // the response.
  const std::string cause = JudgeTileLoad(response, {"IsaNode"}).cause;
  // Start and end are compared apart, as the text between them holds the temporary folder's path.
  EXPECT_NE(cause.find("the load failed: the cache could not be used: "), std::string::npos) << cause;
  EXPECT_NE(cause.find("MutableCache/LOCK: Is a directory (kCacheIO)"), std::string::npos) << cause;
}

TEST_F(UlvoMapEngineTest, TheLoaderOverTheEngineLogsMissingCredentialsPerTile) {
  tesk::test::TempDirectory work;
  // Relative paths such as ./diskcache/ now land in the temporary folder. Declared after work, it
  // is destroyed first, before that folder is removed.
  sorv::maps::ulvo::test::ScopedWorkingDirectory in_work(work.Path());
  tesk::test::LogCapture log;
  std::ostringstream out;
  std::ostringstream err;
  // Checks the settings the loader derives from its arguments, then builds the engine over the
  // fixture's factory so that no real server is reached.
  const auto make_engine = [this](const UlvoEngineSettings& settings) {
    EXPECT_EQ(settings.catalog_vkn, kUlvo);
    EXPECT_EQ(settings.catalog_version, 180);
    EXPECT_EQ(settings.cache_root, "./diskcache/");
    return std::make_unique<UlvoMapEngine>(settings, Factory());
  };
  sorv::maps::ulvo::RunLoader({"loader", "interop", "bbox:121.50,25.10,121.53,25.13"}, make_engine, out, err);
  // The box covers four level-14 tiles. With a step of 360 / 2^14, about 0.02197 degrees,
  // longitudes 121.50 to 121.53 fall in columns 13721 and 13722, and latitudes 25.10 to 25.13 in
  // rows 5238 and 5239. Each tile logs the missing key once and is still loaded once.
  EXPECT_EQ(CountLines(log, kNoCredentials), 4u);
  EXPECT_EQ(server_->LoadCount(), 4u);
}

}  // namespace engine_test
}  // namespace
