#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Gate.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedChild.h"
#include "tools/endtoend/tests/FolderFiles.h"
#include "tools/endtoend/tests/WriteFilteredChild.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace fs = std::filesystem;

namespace loader_surroundings {

constexpr const char* kSampleTile = "tile:389114729";

// The loader program as others start it: with standard streams closed,
// signals ignored, hung up, or with an odd file where its credentials
// should be; against the local platform service over the sample catalog,
// on one tile, each run in a work folder of its own.
class LoaderSurroundingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string key = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key, "", error)) << error;
    credentials_ = authentication::AccessKeyCredentials::ReadFromFile(key);
    ASSERT_TRUE(credentials_.has_value());
  }

  std::unique_ptr<localplatform::LocalPlatformService> StartService(
      std::function<void(const localplatform::RequestLogEntry&)> on_request = nullptr) const {
    localplatform::LocalPlatformSettings settings(*credentials_);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    settings.on_request = std::move(on_request);
    return std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
  }

  // The service's good credentials file text.
  std::string GoodKeys(const localplatform::LocalPlatformService& service) const {
    return "varnok.access.key.id = " + credentials_->key_id + "\nvarnok.access.key.secret = " +
           credentials_->secret + "\nvarnok.token.endpoint.url = " + service.TokenEndpointUrl() + "\n";
  }

  // A fresh profile (HOME) holding `keys` as its credentials file, and its
  // path in `file`.
  std::string Profile(const std::string& keys, std::string* file = nullptr) {
    const std::string home = temp_.Join("profile-" + std::to_string(++count_));
    fs::create_directories(home + "/.varnok");
    WriteAll(home + "/.varnok/credentials.properties", keys);
    if (file != nullptr) {
      *file = home + "/.varnok/credentials.properties";
    }
    return home;
  }

  std::string WorkFolder() {
    const std::string folder = temp_.Join("work-" + std::to_string(++count_));
    fs::create_directories(folder);
    return folder;
  }

  // The loader on the sample tile, output and errors into output.txt;
  // started through `shell` ("" for none) as "sh -c <shell>" with the
  // loader and its arguments as "$0" and "$@".
  static test::ChildProgram LoaderProgram(const localplatform::LocalPlatformService& service, const std::string& home,
                                          const std::string& folder, const std::string& shell = "") {
    test::ChildProgram program;
    if (!shell.empty()) {
      program.arguments = {"/bin/sh", "-c", shell};
    }
    program.arguments.insert(program.arguments.end(), {TESK_TOOL_LOADER, "isa", kSampleTile});
    program.environment = std::vector<std::string>{"HOME=" + home, "VARNOK_DIRECT_ENDPOINT=" + service.Origin()};
    program.folder = folder;
    program.output_path = folder + "/output.txt";
    return program;
  }

  test::TempDirectory temp_;
  std::optional<authentication::AccessKeyCredentials> credentials_;
  int count_ = 0;
};

TEST_F(LoaderSurroundingsTest, ClosedStandardStreamsLeaveTheLockEmptyAndTheOutputWhole) {
  const auto service = StartService();
  const std::string home = Profile(GoodKeys(*service));
  const std::string clean = WorkFolder();
  ASSERT_EQ(test::RunChild(LoaderProgram(*service, home, clean)), 0) << ReadAll(clean + "/output.txt");
  const std::string geojson = ReadAll(clean + "/geodata/isa.geojson");
  const std::string raw = ReadAll(clean + "/rawdata/389114729-isa.json");
  ASSERT_FALSE(nlohmann::json::parse(geojson).at("features").empty());

  const struct {
    const char* closing;
    bool output_open;
    bool errors_open;
  } cases[] = {
      {">&-", false, true},
      {"2>&-", true, false},
      {"<&- >&- 2>&-", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    const std::string folder = WorkFolder();
    const int exit_code =
        test::RunChild(LoaderProgram(*service, home, folder, std::string("exec \"$0\" \"$@\" ") + c.closing));
    const std::string output = ReadAll(folder + "/output.txt");
    EXPECT_EQ(exit_code, 0) << output;
    EXPECT_EQ(fs::file_size(folder + "/.loader.lock"), 0u);
    EXPECT_EQ(ReadAll(folder + "/geodata/isa.geojson"), geojson);
    EXPECT_EQ(ReadAll(folder + "/rawdata/389114729-isa.json"), raw);
    // Progress and log lines go to the streams still open, and only there.
    EXPECT_EQ(output.find("Layer Group: isa") != std::string::npos, c.output_open) << output;
    EXPECT_EQ(output.find("成功写入 ./geodata/isa.geojson") != std::string::npos, c.errors_open) << output;
  }
}

TEST_F(LoaderSurroundingsTest, InterruptAndHangUpIgnoredAtStartStayIgnored) {
  test::Gate arrived;
  test::Gate release;
  auto first = std::make_shared<std::atomic<bool>>(true);
  // The first answer waits: the loader is then mid-run, its handlers set up.
  const auto service = StartService([first, &arrived, &release](const localplatform::RequestLogEntry&) {
    if (first->exchange(false)) {
      arrived.Open();
      EXPECT_TRUE(release.Wait(std::chrono::minutes(2)));
    }
  });
  const std::string folder = WorkFolder();
  // As nohup, or a shell's background job, start it.
  const pid_t loader =
      test::StartChild(LoaderProgram(*service, Profile(GoodKeys(*service)), folder, "trap '' INT HUP; exec \"$0\" \"$@\""));
  ASSERT_GT(loader, 0);
  ASSERT_TRUE(arrived.Wait(std::chrono::minutes(2)));
  // An ignored signal is dropped as it is sent; a handler would have ended
  // the run by it.
  EXPECT_EQ(::kill(loader, SIGINT), 0);
  EXPECT_EQ(::kill(loader, SIGHUP), 0);
  release.Open();
  EXPECT_EQ(test::WaitForChild(loader), 0) << ReadAll(folder + "/output.txt");
  EXPECT_FALSE(nlohmann::json::parse(ReadAll(folder + "/geodata/isa.geojson")).at("features").empty());
}

TEST_F(LoaderSurroundingsTest, HangUpWhileATemporaryFileIsWrittenRemovesIt) {
  const auto service = StartService();
  const std::string folder = WorkFolder();
  const std::string canonical = fs::canonical(folder).string();
  // The loader stands still at its first write into a temporary file of its
  // output, and is hung up there.
  std::string held;
  bool held_existed = false;
  const auto judge = [&](pid_t caller, const std::string& file) {
    const bool own_temporary = held.empty() &&
                               (file.rfind(canonical + "/geodata/", 0) == 0 ||
                                file.rfind(canonical + "/rawdata/", 0) == 0) &&
                               fs::path(file).filename().string().find(".tmp") != std::string::npos;
    if (!own_temporary) {
      return WriteVerdict::kGoOn;
    }
    held = file;
    held_existed = fs::exists(file);
    EXPECT_EQ(::kill(caller, SIGHUP), 0);
    return WriteVerdict::kHold;
  };
  std::string problem;
  const int status =
      RunChildJudgingWrites(LoaderProgram(*service, Profile(GoodKeys(*service)), folder), judge, problem);
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_FALSE(held.empty()) << ReadAll(folder + "/output.txt");
  EXPECT_TRUE(held_existed) << held;
  // Ended by the hang-up itself, as the default action would.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
  EXPECT_FALSE(fs::exists(held)) << held;
  EXPECT_TRUE(TemporaryFilesIn(folder).empty());
}

TEST_F(LoaderSurroundingsTest, CredentialsFileThatIsNoSmallRegularFileEndsTheRunAtOnce) {
  const auto service = StartService();
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> make;
    const char* says;  // null: the tile loads
  };
  const std::string keys = GoodKeys(*service);
  const Case cases[] = {
      {"a FIFO", [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is a FIFO"},
      {"a link to /dev/zero", [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
       "is a character device"},
      {"a directory", [](const std::string& file) { fs::create_directory(file); }, "is a directory"},
      // Sparse: it costs no disk.
      {"100 MB",
       [&keys](const std::string& file) {
         WriteAll(file, keys);
         fs::resize_file(file, 100u << 20);
       },
       "is 104857600 bytes"},
      {"a byte-order mark", [&keys](const std::string& file) { WriteAll(file, "\xEF\xBB\xBF" + keys); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    const std::string home = Profile(keys, &file);
    fs::remove(file);
    c.make(file);
    const std::string folder = WorkFolder();
    std::string errors;
    // Bounded, so a run that waits on the file fails the test instead of
    // hanging it; a refusal takes a second or two.
    const test::WatchedOutcome outcome = test::RunWatchedChild(
        LoaderProgram(*service, home, folder),
        [&errors](const std::string& line) {
          errors += line + "\n";
          return false;
        },
        std::chrono::seconds(60));
    EXPECT_FALSE(outcome.timed_out) << errors;
    if (c.says == nullptr) {
      EXPECT_EQ(outcome.exit_code, 0) << errors;
      continue;
    }
    EXPECT_EQ(outcome.exit_code, 1) << errors;
    EXPECT_NE(errors.find("Credentials refused: " + file + " " + c.says), std::string::npos) << errors;
    EXPECT_NE(errors.find("No valid authentication credentials found in " + file), std::string::npos) << errors;
  }
}

}  // namespace loader_surroundings
}  // namespace
}  // namespace tesk::endtoend
