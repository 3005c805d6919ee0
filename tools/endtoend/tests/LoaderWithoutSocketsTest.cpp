#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedDescriptors.h"
#include "tests/support/TempDirectory.h"
#include "tools/endtoend/tests/FolderFiles.h"
#include "tools/loader/DirectEndpointProvider.h"
#include "tools/loader/RunLoader.h"
#include "tools/loader/UlvoMapEngine.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace fs = std::filesystem;

namespace without_sockets {

// Sets an environment variable for the object's lifetime, then puts back
// what was there.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      saved_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The loader's own server factory: a server that fails to initialise
// answers every later call with an error.
std::shared_ptr<quellan::datastore::AbstractDataStoreServer> MakeServer(
    quellan::datastore::DataStoreServerSettings settings) {
  auto server = std::make_shared<quellan::datastore::DataStoreServer>(std::move(settings));
  (void)server->Initialize();
  return server;
}

struct Run {
  int exit_code = -1;
  std::vector<std::string> lines;
};

}  // namespace without_sockets

// The loader's run, in this process, against the local platform service
// over the sample catalog, while the process may make only so many sockets
// more: as a loader started with few descriptors left (prlimit --nofile).
// The service's own sockets are already made and go on working.
class LoaderWithoutSocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string key = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key, "", error)) << error;
    const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(key);
    ASSERT_TRUE(credentials.has_value());
    localplatform::LocalPlatformSettings settings(*credentials);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    settings.on_request = [this](const localplatform::RequestLogEntry& entry) { MaybeHold(entry); };
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    const std::string home = temp_.Join("profile");
    fs::create_directories(home + "/.varnok");
    WriteAll(home + "/.varnok/credentials.properties",
             "varnok.access.key.id = " + credentials->key_id + "\nvarnok.access.key.secret = " + credentials->secret +
                 "\nvarnok.token.endpoint.url = " + service_->TokenEndpointUrl() + "\n");
    home_ = std::make_unique<without_sockets::ScopedVariable>("HOME", home);
    endpoint_ = std::make_unique<without_sockets::ScopedVariable>(sorv::maps::ulvo::kDirectEndpointVariable,
                                                                   service_->Origin());
  }

  // With `hold` the answer to the first download of the catalog's
  // configuration waits until a download's failure is logged: the loader's
  // only connection is busy meanwhile, so the other download, sent beside
  // it, needs a connection of its own. However slow the machine, the hold
  // waits for that line, or for the run's end should the line never come;
  // the run's checks then judge what happened.
  void MaybeHold(const localplatform::RequestLogEntry& entry) {
    if (entry.target.find("/layers/configuration/data/") == std::string::npos) {
      return;
    }
    const test::LogCapture* log = nullptr;
    {
      std::lock_guard<std::mutex> lock(hold_mutex_);
      if (!hold_) {
        return;
      }
      hold_ = false;
      held_ = true;
      log = held_log_;
    }
    const auto failed = [](const std::string& line) { return line.find("Download data failed") != std::string::npos; };
    while (log->WaitForLine(failed, std::chrono::milliseconds(20)).empty()) {
      std::lock_guard<std::mutex> lock(hold_mutex_);
      if (run_ended_) {
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(hold_mutex_);
      held_ = false;
    }
    hold_ended_.notify_all();
  }

  // Marks the run ended and waits until no hold reads its log; true when
  // the run was to hold a download and none came.
  bool EndRun() {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    run_ended_ = true;
    hold_ended_.wait(lock, [this] { return !held_; });
    return std::exchange(hold_, false);
  }

  // One tile of "isa" in a fresh work folder; `allowed` sockets are made
  // before every later one is refused for want of descriptors, or none is
  // refused without it.
  without_sockets::Run LoadTile(std::optional<int> allowed, bool hold = false) {
    const std::string folder = temp_.Join("work-" + std::to_string(++folders_));
    fs::create_directories(folder);
    char previous[4096];
    if (::getcwd(previous, sizeof(previous)) == nullptr || ::chdir(folder.c_str()) != 0) {
      ADD_FAILURE() << "cannot enter " << folder;
      return {};
    }
    without_sockets::Run run;
    {
      test::LogCapture log;
      {
        std::lock_guard<std::mutex> lock(hold_mutex_);
        held_log_ = &log;
        hold_ = hold;
        run_ended_ = false;
      }
      std::ostringstream out;
      std::ostringstream err;
      const sorv::maps::ulvo::MapEngineFactory make_engine = [](const sorv::maps::ulvo::UlvoEngineSettings& s) {
        return std::make_unique<sorv::maps::ulvo::UlvoMapEngine>(s, without_sockets::MakeServer);
      };
      const std::vector<std::string> arguments = {"loader", "isa", "tile:389114729"};
      if (allowed) {
        const test::RefusedDescriptors refused(test::RefusedDescriptors::Call::kSocket, *allowed);
        run.exit_code = sorv::maps::ulvo::RunLoader(arguments, make_engine, out, err);
        EXPECT_GE(refused.Refused(), 1);
      } else {
        run.exit_code = sorv::maps::ulvo::RunLoader(arguments, make_engine, out, err);
      }
      EXPECT_FALSE(EndRun()) << "no download was held";
      run.lines = log.Lines();
    }
    EXPECT_EQ(::chdir(previous), 0);
    return run;
  }

  // "error=" with nothing after it, at the end, before a comma or quoted.
  static bool HasEmptyError(const std::string& line) {
    const std::string key = "error=";
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
      const std::string rest = line.substr(at + key.size());
      if (rest.empty() || rest[0] == ',' || rest.rfind("''", 0) == 0) {
        return true;
      }
    }
    return false;
  }

  static bool Holds(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::unique_ptr<without_sockets::ScopedVariable> home_;
  std::unique_ptr<without_sockets::ScopedVariable> endpoint_;
  int folders_ = 0;
  std::mutex hold_mutex_;
  std::condition_variable hold_ended_;
  // Under hold_mutex_: a download is yet to be held; one is held now; the
  // run whose log the hold reads has ended.
  bool hold_ = false;
  bool held_ = false;
  bool run_ended_ = false;
  const test::LogCapture* held_log_ = nullptr;
};

// The platform is there all along: a tile line names this process's
// shortage with the system's reason, and every line of the run keeps the
// one form, none blank, none with an empty error.
TEST_F(LoaderWithoutSocketsTest, AConnectionThisProcessCouldNotMakeIsNamedAndEveryLineKeepsItsForm) {
  const struct {
    const char* name;
    int allowed;
    bool hold;
  } cases[] = {
      // Not even the sign-in gets a connection: the tile fails.
      {"no socket at all", 0, false},
      // The sign-in's connection is made and kept; a download beside
      // another finds no second one. Whether the tile then loads from a
      // later attempt depends on what else runs beside.
      {"one socket", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const without_sockets::Run run = LoadTile(c.allowed, c.hold);
    if (!c.hold) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_TRUE(Holds(run.lines, "Tile 389114729 failed: IsaSegment: this process could not make the connection: "
                                   "Too many open files (kNetworkConnectionError)"));
    } else {
      // The lines whose form broke: the sign-in's, and a download's that
      // lost the network's reason on its way.
      EXPECT_TRUE(Holds(run.lines, "AutoRefreshingToken - Token OK, expires="));
      EXPECT_TRUE(Holds(run.lines, "Download data failed, data_handle="));
    }
    EXPECT_FALSE(Holds(run.lines, "the platform could not be reached"));
    for (const std::string& line : run.lines) {
      EXPECT_FALSE(line.empty()) << "a blank line";
      EXPECT_FALSE(HasEmptyError(line)) << line;
      if (line.find("Download data failed") != std::string::npos) {
        EXPECT_NE(line.find("error=Cannot connect: Too many open files"), std::string::npos) << line;
      }
    }
  }
  // Nothing of it stays: with descriptors back the same tile loads.
  const without_sockets::Run clean = LoadTile(std::nullopt);
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_FALSE(Holds(clean.lines, "this process could not make the connection"));
}

}  // namespace
}  // namespace tesk::endtoend
