#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/LoopbackForward.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackSelfSignedTls.h"
#include "tests/support/TempDirectory.h"
#include "tools/endtoend/tests/FolderFiles.h"
#include "tools/endtoend/tests/FullDiskChild.h"
#include "tools/endtoend/tests/ReadOnlyFolderChild.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace loader_failure {

// The sample's four tiles, as the run script loads them.
constexpr const char* kSampleBox = "bbox:121.50,25.10,121.53,25.13";
constexpr const char* kSampleTile = "tile:389114729";

struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
  std::chrono::steady_clock::duration took{};
};

// Reaching the service: the profile (HOME) holding the credentials file,
// and the origin the loader is pointed at.
struct Platform {
  std::string home;
  std::string origin;
};

}  // namespace loader_failure

namespace fs = std::filesystem;
using loader_failure::kSampleBox;
using loader_failure::kSampleTile;
using loader_failure::Platform;

// The loader program against the local platform service over the sample
// catalog (or a damaged copy of it), as a user runs it, each run in a work
// folder of its own.
class LoaderFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string key = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key, "", error)) << error;
    credentials_ = authentication::AccessKeyCredentials::ReadFromFile(key);
    ASSERT_TRUE(credentials_.has_value());
  }

  std::unique_ptr<localplatform::LocalPlatformService> StartService(
      const std::string& catalog = TESK_SAMPLE_CATALOG_DIR,
      std::function<void(const localplatform::RequestLogEntry&)> on_request = nullptr) const {
    localplatform::LocalPlatformSettings settings(*credentials_);
    settings.catalog_folder = catalog;
    settings.port = 0;
    settings.on_request = std::move(on_request);
    return std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
  }

  // A service whose first answer waits until `release` opens, after
  // opening `arrived`: a loader held there is mid-run, with its folder
  // locked and its engine made.
  std::unique_ptr<localplatform::LocalPlatformService> StartHeldService(test::Gate& arrived, test::Gate& release) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    return StartService(TESK_SAMPLE_CATALOG_DIR, [first, &arrived, &release](const localplatform::RequestLogEntry&) {
      if (first->exchange(false)) {
        arrived.Open();
        EXPECT_TRUE(release.Wait(std::chrono::minutes(2)));
      }
    });
  }

  // A profile whose credentials file holds the service's key id, `secret`
  // and the service's token address; no file at all when `secret` is empty.
  Platform Profile(const localplatform::LocalPlatformService& service, const std::string& name,
                   const std::string& secret) {
    Platform platform{temp_.Join(name), service.Origin()};
    fs::create_directories(platform.home + "/.varnok");
    if (!secret.empty()) {
      WriteAll(platform.home + "/.varnok/credentials.properties",
               "varnok.access.key.id = " + credentials_->key_id + "\nvarnok.access.key.secret = " + secret +
                   "\nvarnok.token.endpoint.url = " + service.TokenEndpointUrl() + "\n");
    }
    return platform;
  }

  Platform GoodProfile(const localplatform::LocalPlatformService& service) {
    return Profile(service, "profile-" + std::to_string(++profiles_), credentials_->secret);
  }

  // A good profile whose credentials name `token_url` as the account service.
  Platform ProfileWithTokenUrl(const localplatform::LocalPlatformService& service, const std::string& token_url) {
    Platform platform = GoodProfile(service);
    WriteAll(platform.home + "/.varnok/credentials.properties",
             "varnok.access.key.id = " + credentials_->key_id + "\nvarnok.access.key.secret = " +
                 credentials_->secret + "\nvarnok.token.endpoint.url = " + token_url + "\n");
    return platform;
  }

  // A fresh work folder, holding `geojson` as an earlier run's
  // geodata/isa.geojson when it is given.
  std::string WorkFolder(const std::optional<std::string>& geojson = std::nullopt) {
    const std::string folder = temp_.Join("work-" + std::to_string(++folders_));
    fs::create_directories(folder);
    if (geojson) {
      fs::create_directories(folder + "/geodata");
      WriteAll(folder + "/geodata/isa.geojson", *geojson);
    }
    return folder;
  }

  static test::ChildProgram LoaderProgram(const std::vector<std::string>& arguments, const Platform& platform,
                                          const std::string& folder) {
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_LOADER};
    program.arguments.insert(program.arguments.end(), arguments.begin(), arguments.end());
    program.environment = std::vector<std::string>{"HOME=" + platform.home};
    if (!platform.origin.empty()) {
      program.environment->push_back("VARNOK_DIRECT_ENDPOINT=" + platform.origin);
    }
    program.folder = folder;
    program.output_path = folder + "/output.txt";
    return program;
  }

  static loader_failure::Run RunLoader(const std::vector<std::string>& arguments, const Platform& platform,
                                       const std::string& folder) {
    loader_failure::Run run;
    const auto start = std::chrono::steady_clock::now();
    run.exit_code = test::RunChild(LoaderProgram(arguments, platform, folder));
    run.took = std::chrono::steady_clock::now() - start;
    run.output = ReadAll(folder + "/output.txt");
    return run;
  }

  // geodata/isa.geojson of a good run of the sample tile.
  std::string GoodGeoJson(const localplatform::LocalPlatformService& service) {
    const std::string folder = WorkFolder();
    const loader_failure::Run run = RunLoader({"isa", kSampleTile}, GoodProfile(service), folder);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string geojson = ReadAll(folder + "/geodata/isa.geojson");
    EXPECT_FALSE(nlohmann::json::parse(geojson).at("features").empty());
    return geojson;
  }

  // A copy of the sample catalog whose first blob of layer `layer` has
  // its leading bytes replaced (the size stays, as the manifest says it).
  std::string DamagedCatalog(const std::string& name, const std::string& layer) {
    const std::string copy = temp_.Join(name);
    fs::copy(TESK_SAMPLE_CATALOG_DIR, copy, fs::copy_options::recursive);
    const nlohmann::json manifest = nlohmann::json::parse(ReadAll(copy + "/manifest.json"));
    const std::string blob = FirstBlobOfLayer(manifest, layer);
    EXPECT_FALSE(blob.empty()) << "no blob of layer " << layer;
    std::string bytes = ReadAll(copy + "/" + blob);
    for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
      bytes[i] = static_cast<char>(0xA5);
    }
    WriteAll(copy + "/" + blob, bytes);
    return copy;
  }

  static std::string FirstBlobOfLayer(const nlohmann::json& manifest, const std::string& layer);

  test::TempDirectory temp_;
  std::optional<authentication::AccessKeyCredentials> credentials_;
  int profiles_ = 0;
  int folders_ = 0;
};

// The file of the map catalog's first partition of `layer` at the loaded
// version; "" when there is none.
std::string LoaderFailureTest::FirstBlobOfLayer(const nlohmann::json& manifest, const std::string& layer) {
  for (const nlohmann::json& catalog : manifest.at("catalogs")) {
    if (catalog.at("vkn") != "vkn:varnok:data::tesk-varnok:ulvo") {
      continue;
    }
    const nlohmann::json& partitions = catalog.at("layers").at(layer).at("180");
    for (const nlohmann::json& partition : partitions) {
      if (layer != "configuration" || partition.at("partition") == "layer_groups") {
        return partition.at("file").get<std::string>();
      }
    }
  }
  return std::string();
}

TEST_F(LoaderFailureTest, EachFailureCauseEndsWithOneAndKeepsTheEarlierFile) {
  const auto service = StartService();
  const std::string earlier = GoodGeoJson(*service);
  const auto broken_groups = StartService(DamagedCatalog("broken-groups", "configuration"));
  const auto broken_bundle = StartService(DamagedCatalog("broken-bundle", "isa"));
  const test::LoopbackSelfSignedTls self_signed;
  struct Case {
    const char* name;
    Platform platform;
    // The line's cause: what it means, then (after the answer's reason, if
    // it carried one) the code.
    const char* cause;
  };
  const Case cases[] = {
      {"wrong secret", Profile(*service, "wrong-secret", "not-the-secret"),
       "failed: IsaSegment: the platform refused access[^\n]* \\(kAccessDenied\\)"},
      {"no credentials file", Profile(*service, "no-credentials", ""), "No valid authentication credentials found in "},
      // Nothing listens where the platform, or its account service, should.
      {"closed platform port", Platform{GoodProfile(*service).home, "http://127.0.0.1:1"},
       "failed: IsaSegment: the platform could not be reached[^\n]* \\(kNetworkConnectionError\\)"},
      {"closed account service port", ProfileWithTokenUrl(*service, "http://127.0.0.1:1/oauth2/token"),
       "failed: IsaSegment: the platform could not be reached[^\n]* \\(kNetworkConnectionError\\)"},
      {"self-signed certificate", Platform{GoodProfile(*service).home, self_signed.Origin()},
       "failed: IsaSegment: the platform's certificate was not accepted[^\n]* \\(kCertificateRejected\\)"},
      // A damaged blob under its true metadata is refused before it is decoded.
      {"broken layer-group configuration", GoodProfile(*broken_groups),
       "Tile 389114729 failed: IsaSegment: an answer of the platform or the map data does not read: Downloaded data "
       "does not match its metadata[^\n]* \\(kInvalidData\\)"},
      {"broken bundle header", GoodProfile(*broken_bundle), "kInvalidData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = WorkFolder(earlier);
    const loader_failure::Run run = RunLoader({"isa", kSampleTile}, c.platform, folder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("Error in load tile."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Tile 389114729 failed: "), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.cause))) << run.output;
    EXPECT_EQ(ReadAll(folder + "/geodata/isa.geojson"), earlier);
    EXPECT_FALSE(fs::exists(folder + "/rawdata/389114729-isa.json"));
  }
}

TEST_F(LoaderFailureTest, ServiceStoppedInTheMiddleOfABoxNamesTheLostTiles) {
  auto service = StartService();
  // The platform as the loader sees it goes away once the first tiles have
  // what they need: the box's first tile reads the layer's metadata alone,
  // and the loader asks for the sample's bundle (further along the box)
  // only after that tile is written. That ask is never answered, and the
  // service stops then: the tiles that need the bundle are lost.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  test::Gate bundle_asked;
  auto platform = std::make_unique<test::LoopbackHttpServer>();
  platform->Route("/*", [&](const test::RecordedRequest& request) {
    if (request.path.find("/layers/isa/data/") != std::string::npos) {
      bundle_asked.Open();
      return test::LoopbackAnswer().Hang();
    }
    return test::Forward(service->Origin(), request);
  });
  Platform profile = GoodProfile(*service);
  profile.origin = platform->BaseUrl();
  const std::string folder = WorkFolder();
  const pid_t pid = test::StartChild(LoaderProgram({"isa", "bbox:121.46,25.08,121.56,25.15"}, profile, folder));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(bundle_asked.Wait(std::chrono::minutes(2)));
  platform.reset();
  service.reset();
  const int exit_code = test::WaitForChild(pid);
  curl_global_cleanup();
  const std::string output = ReadAll(folder + "/output.txt");

  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, std::regex("Total Tile size : (\\d+)\n"))) << output;
  const std::size_t tiles = std::stoul(match[1].str());
  std::set<std::string> failed;
  const std::regex failure("Tile (\\d+) failed: ");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), failure); it != std::sregex_iterator(); ++it) {
    failed.insert((*it)[1].str());
  }
  EXPECT_FALSE(failed.empty()) << output;
  EXPECT_LT(failed.size(), tiles) << output;
  EXPECT_EQ(exit_code, 0) << output;

  // The file holds the features of exactly the tiles that loaded.
  const nlohmann::json counts =
      nlohmann::json::parse(ReadAll(TESK_SAMPLE_CATALOG_DIR "/features.json")).at("versions").at("180").at("isa");
  std::size_t expected = 0;
  for (const auto& [tile, layers] : counts.items()) {
    if (failed.count(tile) == 0) {
      expected += layers.value("IsaSegment", 0u) + layers.value("IsaForeignSegment", 0u);
    }
  }
  const nlohmann::json collection = nlohmann::json::parse(ReadAll(folder + "/geodata/isa.geojson"));
  EXPECT_EQ(collection.at("features").size(), expected) << output;
  for (const std::string& tile : failed) {
    EXPECT_FALSE(fs::exists(folder + "/rawdata/" + tile + "-isa.json")) << tile;
  }
}

TEST_F(LoaderFailureTest, TilesInAWarmCacheStillLoadWithTheServiceDown) {
  auto service = StartService();
  const Platform platform = GoodProfile(*service);
  const std::string folder = WorkFolder();
  ASSERT_EQ(RunLoader({"isa", kSampleTile}, platform, folder).exit_code, 0);
  const std::string first = ReadAll(folder + "/geodata/isa.geojson");
  service.reset();
  const loader_failure::Run again = RunLoader({"isa", kSampleTile}, platform, folder);
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output.find("Error in load tile."), std::string::npos) << again.output;
  EXPECT_EQ(ReadAll(folder + "/geodata/isa.geojson"), first);
}

TEST_F(LoaderFailureTest, AreasItCannotLoadAreRefusedBeforeAnyEngine) {
  const char* const areas[] = {
      "point:121.5",
      "point:121.5,25.1,7",
      "point:",
      "bbox:121.50,25.10,121.53",
      "point:121.5,95",
      "point:200,25.1",
      "point:nan,nan",
      "point:inf,25.1",
      "tile:abc",
      "tile:389114729x",                 // the id read whole
      "point:121.5,25.1x",               // and each number
      "bbox:121.50,25.13,121.53,25.10",  // south above north
      "bbox:121.53,25.10,121.50,25.13",  // west east of east
      "bbox:-180,-85,180,85",            // too many tiles
  };
  const Platform platform{temp_.Join("empty-profile"), "http://127.0.0.1:1"};
  for (const char* area : areas) {
    SCOPED_TRACE(area);
    const std::string folder = WorkFolder();
    const loader_failure::Run run = RunLoader({"isa", area}, platform, folder);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    const bool reason = run.output.find(std::string("Invalid area: ") + area + " (") != std::string::npos ||
                        run.output.find(std::string("Area too large: ") + area + " covers ") != std::string::npos;
    EXPECT_TRUE(reason) << run.output;
    EXPECT_NE(run.output.find("Usage: "), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(folder + "/diskcache"));
    EXPECT_FALSE(fs::exists(folder + "/geodata"));
  }
  const std::string folder = WorkFolder();
  const loader_failure::Run whole = RunLoader({"isa", "bbox:-180,-85,180,85"}, platform, folder);
  EXPECT_NE(whole.output.find("covers 126779392 tiles"), std::string::npos) << whole.output;
}

TEST_F(LoaderFailureTest, BoxAtTheEastBorderListsTheLastColumn) {
  // No platform configured: every tile fails at once, after its line.
  const std::string folder = WorkFolder();
  const loader_failure::Run run = RunLoader({"isa", "bbox:179.9,25,180,25.1"}, Platform{temp_.Join("p"), ""}, folder);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("Total Tile size : 30\n"), std::string::npos) << run.output;
  for (const int column : {16379, 16380, 16381, 16382, 16383}) {
    EXPECT_NE(run.output.find("Indexes: (" + std::to_string(column) + ", 5233)"), std::string::npos) << column;
    EXPECT_NE(run.output.find("Indexes: (" + std::to_string(column) + ", 5238)"), std::string::npos) << column;
  }
  EXPECT_EQ(run.output.find("Indexes: (0, "), std::string::npos);
}

TEST_F(LoaderFailureTest, HttpsOriginAtThePlainHttpServiceFailsAtOnce) {
  const auto service = StartService();
  Platform platform = GoodProfile(*service);
  platform.origin = "https://127.0.0.1:" + std::to_string(service->Port());
  const std::string folder = WorkFolder();
  const loader_failure::Run run = RunLoader({"isa", kSampleTile}, platform, folder);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("Error in load tile."), std::string::npos) << run.output;
  // The client's own text for a TLS connection the service refused.
  EXPECT_NE(run.output.find("Security error"), std::string::npos) << run.output;
  // A bound for a refusal, not a speed measure: before, the client waited
  // out six 30-second time-outs. The run takes about 2 s on a quiet machine;
  // the bound stays under one time-out so that a loaded machine running the
  // sanitized program does not fail it.
  EXPECT_LT(run.took, std::chrono::seconds(25));
}

TEST_F(LoaderFailureTest, RoutingRunLogsOnlyRawFilesItWrote) {
  // The sample catalog holds no routing layers, so no raw file is written.
  const auto service = StartService();
  const std::string folder = WorkFolder();
  const loader_failure::Run run = RunLoader({"routing", kSampleBox}, GoodProfile(*service), folder);
  EXPECT_EQ(run.output.find("成功写入 ./rawdata/"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(folder + "/rawdata") && !fs::is_empty(folder + "/rawdata"));
  for (const char* tile : {"389114729", "389114732", "389114731", "389114734"}) {
    EXPECT_NE(run.output.find("Tile " + std::string(tile) + " failed: Segment: the catalog has no such layer"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(run.exit_code, 1);
}

// Every file below the folder but the runs' own output files.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "output.txt") {
      files.insert(entry.path().string());
    }
  }
  return files;
}

TEST_F(LoaderFailureTest, SecondLoaderInAFolderInUseStopsAtOnceAndTheFirstWritesAWholeRun) {
  test::Gate arrived;
  test::Gate release;
  const auto service = StartHeldService(arrived, release);
  const Platform platform = GoodProfile(*service);
  const std::string folder = WorkFolder();
  const pid_t first = test::StartChild(LoaderProgram({"isa", kSampleBox}, platform, folder));
  ASSERT_GT(first, 0);
  ASSERT_TRUE(arrived.Wait(std::chrono::minutes(2)));

  const std::set<std::string> before = FilesIn(folder);
  test::ChildProgram second = LoaderProgram({"isa", "bbox:121.52,25.09,121.67,25.13"}, platform, folder);
  second.output_path = temp_.Join("second-output.txt");
  const int second_exit = test::RunChild(second);
  const std::string second_output = ReadAll(second.output_path);
  release.Open();
  const int first_exit = test::WaitForChild(first);

  EXPECT_EQ(second_exit, 3) << second_output;
  EXPECT_NE(second_output.find("another loader is using this folder"), std::string::npos) << second_output;
  EXPECT_EQ(second_output.find("Error in load tile."), std::string::npos) << second_output;
  EXPECT_EQ(first_exit, 0) << ReadAll(folder + "/output.txt");
  // What the second run saw is what the first had made by then: it changed
  // nothing.
  for (const std::string& path : before) {
    if (path.find("/diskcache/") == std::string::npos) {
      EXPECT_TRUE(fs::exists(path)) << path;
    }
  }

  // The first run's output is a single run's.
  const std::string alone = WorkFolder();
  ASSERT_EQ(RunLoader({"isa", kSampleBox}, platform, alone).exit_code, 0);
  EXPECT_EQ(ReadAll(folder + "/geodata/isa.geojson"), ReadAll(alone + "/geodata/isa.geojson"));
}

TEST_F(LoaderFailureTest, InterruptedRunLeavesNoTemporaryFileAndStaleOnesGoAtTheNextRun) {
  test::Gate arrived;
  test::Gate release;
  const auto service = StartHeldService(arrived, release);
  const Platform platform = GoodProfile(*service);
  const std::string folder = WorkFolder();
  const pid_t interrupted = test::StartChild(LoaderProgram({"isa", kSampleBox}, platform, folder));
  ASSERT_GT(interrupted, 0);
  ASSERT_TRUE(arrived.Wait(std::chrono::minutes(2)));
  ASSERT_EQ(::kill(interrupted, SIGINT), 0);
  release.Open();
  // Ended by the signal, not by an exit of its own.
  EXPECT_EQ(test::WaitForChild(interrupted), -1);
  EXPECT_TRUE(TemporaryFilesIn(folder).empty());

  // Left by earlier loaders: the interrupted one, one that was process 1
  // (a loader in a container of its own) and one whose id now belongs to a
  // running process (this test). The next run holds the folder lock, so
  // each is an earlier run's and goes.
  fs::create_directories(folder + "/geodata");
  fs::create_directories(folder + "/rawdata");
  const std::vector<std::string> stale = {
      folder + "/geodata/isa.geojson.tmp" + std::to_string(interrupted) + "-1",
      folder + "/geodata/isa.geojson.tmp1-1",
      folder + "/geodata/isa.geojson.tmp" + std::to_string(::getpid()) + "-0",
      folder + "/rawdata/389114729-isa.json.tmp" + std::to_string(interrupted) + "-0",
      folder + "/rawdata/389114729-isa.json.tmp1-0",
  };
  // Others' files of the same pattern, under names the loader never writes.
  const std::vector<std::string> others = {
      folder + "/geodata/backup.tmp2024-12",
      folder + "/geodata/notes.txt.tmp1-0",
      folder + "/rawdata/survey.csv.tmp77-3",
  };
  for (const std::string& path : stale) {
    WriteAll(path, "");
  }
  for (const std::string& path : others) {
    WriteAll(path, "theirs");
  }
  const loader_failure::Run next = RunLoader({"isa", kSampleTile}, platform, folder);
  EXPECT_EQ(next.exit_code, 0) << next.output;
  for (const std::string& path : others) {
    EXPECT_EQ(ReadAll(path), "theirs") << path;
    fs::remove(path);
  }
  EXPECT_TRUE(TemporaryFilesIn(folder).empty());
  EXPECT_NE(next.output.find("Removed 3 temporary files of an earlier run from ./geodata"), std::string::npos)
      << next.output;
  EXPECT_NE(next.output.find("Removed 2 temporary files of an earlier run from ./rawdata"), std::string::npos)
      << next.output;
}

TEST_F(LoaderFailureTest, OutputThatCannotBeWrittenFailsTheTileWithTheSystemsReason) {
  const auto service = StartService();
  const Platform platform = GoodProfile(*service);
  for (const char* blocked : {"geodata", "rawdata"}) {
    SCOPED_TRACE(blocked);
    const std::string folder = WorkFolder();
    WriteAll(folder + "/" + blocked, "a file where the folder should be");
    const loader_failure::Run run = RunLoader({"isa", kSampleTile}, platform, folder);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    const std::regex failure("Tile 389114729 failed: [^\n]*\\./" + std::string(blocked) + "/[^\n]*: Not a directory");
    EXPECT_TRUE(std::regex_search(run.output, failure)) << run.output;
    // A tile whose raw file failed adds nothing to the GeoJSON.
    EXPECT_FALSE(fs::exists(folder + "/geodata/isa.geojson"));
  }
}

TEST_F(LoaderFailureTest, EveryTileThatFailsOnAFullDiskSaysThereIsNoSpace) {
  const auto service = StartService();
  const Platform platform = GoodProfile(*service);
  // A folder without a cache, where none can be made, and one whose cache
  // already holds the box.
  const std::string fresh = WorkFolder();
  const std::string warm = WorkFolder();
  ASSERT_EQ(RunLoader({"isa", kSampleBox}, platform, warm).exit_code, 0);
  struct Case {
    std::string folder;
    const char* group;
  };
  for (const Case& c : {Case{fresh, "isa"}, Case{warm, "rendering"}}) {
    SCOPED_TRACE(c.folder + " " + c.group);
    std::string problem;
    const int exit_code =
        RunChildOnFullDisk(LoaderProgram({c.group, kSampleBox}, platform, c.folder), c.folder, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(exit_code, 1);
    const std::string output = ReadAll(c.folder + "/output.txt");
    std::size_t failed = 0;
    const std::regex failure("Tile \\d+ failed: ([^\n]*)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), failure); it != std::sregex_iterator(); ++it) {
      ++failed;
      const std::string cause = (*it)[1].str();
      EXPECT_TRUE(cause.find("(kNoSpaceLeft)") != std::string::npos ||
                  cause.find("No space left on device") != std::string::npos)
          << cause;
    }
    EXPECT_EQ(failed, 4U) << output;
  }
}

TEST_F(LoaderFailureTest, CacheFolderThatCannotBeWrittenNamesTheCacheAndIsNeverRepaired) {
  const auto service = StartService();
  const Platform platform = GoodProfile(*service);
  // A folder whose cache is still to be made, and one whose cache already
  // holds the tile; each time diskcache/ lies on a read-only file system.
  const std::string fresh = WorkFolder();
  fs::create_directories(fresh + "/diskcache");
  const std::string warm = WorkFolder();
  ASSERT_EQ(RunLoader({"isa", kSampleTile}, platform, warm).exit_code, 0);
  for (const std::string& folder : {fresh, warm}) {
    SCOPED_TRACE(folder);
    std::map<std::string, std::uintmax_t> before;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/diskcache")) {
      before[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    std::string problem;
    const int exit_code =
        RunChildOnReadOnlyFolder(LoaderProgram({"isa", kSampleTile}, platform, folder), folder + "/diskcache", problem);
    ASSERT_TRUE(problem.empty()) << problem;
    const std::string output = ReadAll(folder + "/output.txt");
    EXPECT_EQ(exit_code, 1) << output;
    // The line itself gives the storage's reason.
    EXPECT_TRUE(std::regex_search(output, std::regex("Tile 389114729 failed: the load failed: the cache could not "
                                                     "be used: [^\n]*Read-only file system \\(kCacheIO\\)")))
        << output;
    // The folder and the system's reason, in one line.
    EXPECT_TRUE(std::regex_search(output, std::regex("\\./diskcache/[^\n]*Read-only file system"))) << output;
    EXPECT_EQ(output.find("Attempt to repair"), std::string::npos) << output;
    std::map<std::string, std::uintmax_t> after;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/diskcache")) {
      after[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(LoaderFailureTest, OversizedCredentialIsRefusedByFileAndKey) {
  const auto service = StartService();
  Platform platform = GoodProfile(*service);
  const std::string file = platform.home + "/.varnok/credentials.properties";
  // Past the value's bound, within the file's.
  WriteAll(file, "varnok.access.key.id = " + std::string(8192, 'k') + "\nvarnok.access.key.secret = " +
                     credentials_->secret + "\nvarnok.token.endpoint.url = " + service->TokenEndpointUrl() + "\n");
  const std::string folder = WorkFolder();
  const loader_failure::Run run = RunLoader({"isa", kSampleTile}, platform, folder);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("the value of varnok.access.key.id in " + file + " is longer than 4096 bytes"),
            std::string::npos)
      << run.output.substr(0, 4000);
  EXPECT_EQ(run.output.find("kkkkkkkkkkkkkkkk"), std::string::npos);
}

TEST_F(LoaderFailureTest, TileWithoutDataIsAnEmptyCollectionAndABoxRunEndsWithoutAnErrorLine) {
  const auto service = StartService();
  const Platform platform = GoodProfile(*service);
  // Both groups that write GeoJSON.
  for (const auto& [group, file] : {std::pair{"isa", "isa.geojson"}, std::pair{"rendering", "data.geojson"}}) {
    SCOPED_TRACE(group);
    const std::string outside = WorkFolder();
    const loader_failure::Run empty = RunLoader({group, "point:0,0"}, platform, outside);
    EXPECT_EQ(empty.exit_code, 0) << empty.output;
    EXPECT_EQ(empty.output.find("Error in load tile."), std::string::npos) << empty.output;
    EXPECT_TRUE(nlohmann::json::parse(ReadAll(outside + "/geodata/" + file)).at("features").empty());
  }

  const std::string folder = WorkFolder();
  const loader_failure::Run box = RunLoader({"isa", kSampleBox}, platform, folder);
  EXPECT_EQ(box.exit_code, 0) << box.output;
  EXPECT_FALSE(std::regex_search(box.output, std::regex("(^|\n)Error: "))) << box.output;
  EXPECT_EQ(box.output.find("Total length"), std::string::npos) << box.output;
}

}  // namespace
}  // namespace tesk::endtoend
