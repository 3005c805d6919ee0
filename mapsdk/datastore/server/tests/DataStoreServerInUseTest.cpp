#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "tests/support/WatchedChild.h"

// Servers whose cache folder another process holds: the server is told the
// folder is in use, and nothing it does then disturbs the holder.

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_in_use_test {

class DataStoreServerInUseTest : public DataStoreServerFixture {
 protected:
  /// Puts the key "stored" (as its value) into the protected folder.
  void PrepareProtected() {
    cache::GeneralizedCacheSettings settings;
    settings.disk_path_mutable = settings_.cache_settings.disk_path_protected;
    settings.max_file_size = 64 * 1024;  // small reserve files, as the holder's
    GeneralizedCache writer(settings);
    ASSERT_EQ(writer.Open(), Error::kNone);
    ASSERT_TRUE(writer.Put("stored", Bytes("stored"), cache::KeyValueCache::kDefaultExpiry));
  }
};

/// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    files[entry.path().string()] =
        entry.is_directory() ? "<dir>" : std::string(std::istreambuf_iterator<char>(stream), {});
  }
  return files;
}

// Another process holds both folders (and will work on its protected cache
// next): the server is busy, never corrupted, and neither its clear nor its
// repair of the protected cache touches the holder's files.
TEST_F(DataStoreServerInUseTest, AServerBesideTheFoldersHolderIsBusyAndLeavesItsFilesAlone) {
  const std::string mutable_folder = *settings_.cache_settings.disk_path_mutable;
  const std::string protected_folder = *settings_.cache_settings.disk_path_protected;
  PrepareProtected();
  test::ChildProgram holder;
  holder.arguments = {TESK_TOOL_CACHE_FOLDER_HOLDER, "cache", mutable_folder, protected_folder};
  holder.environment = std::vector<std::string>{"HOLDER_KEYS=stored"};

  bool opened_beside = false;
  std::string said;
  const auto watch = [&](const std::string& line) {
    said += line + "\n";
    if (line.rfind("holding ", 0) != 0) {
      return false;
    }
    opened_beside = true;
    std::map<std::string, std::string> before = FilesBelow(mutable_folder);
    before.merge(FilesBelow(protected_folder));
    {
      auto server = MakeServer(settings_);
      EXPECT_EQ(server->Initialize(), Error::kCacheIO);
      EXPECT_TRUE(logs_.Contains("Database in use by another process, not opened"));
      EXPECT_FALSE(logs_.Contains("orrupt"));
      // What a caller may try next on a server that did not open.
      EXPECT_NE(server->GetCacheUpdateManager()->ClearCache(), Error::kNone);
      server->GetCacheUpdateManager()->RepairAndOpenCache({});
      EXPECT_FALSE(RepairLock::IsPresent(protected_folder));
    }
    std::map<std::string, std::string> after = FilesBelow(mutable_folder);
    after.merge(FilesBelow(protected_folder));
    EXPECT_EQ(after, before) << "the holder's files";
    ::kill(std::stoi(line.substr(8)), SIGUSR1);
    return false;
  };
  const test::WatchedOutcome outcome = RunWatchedChild(holder, watch, std::chrono::seconds(60));
  EXPECT_TRUE(opened_beside) << said;
  EXPECT_EQ(outcome.exit_code, 0) << "the holder's next step: " << said;
}

// Two server processes released at once for one fresh folder, many times:
// whichever gets it opens and finishes its work on the protected cache, the
// other is told the folder is in use, every time; neither is told of a type
// mismatch or of corruption, and the folders hold the optimized cache that
// fresh folders make. Each racer runs every round with a server of its own;
// a round starts once both are ready for it.
TEST_F(DataStoreServerInUseTest, OfTwoServersRacingForOneFolderOneWorksAndTheOtherIsBusy) {
  constexpr int kRounds = 25;
  const std::string mutable_base = temp_.Join("race/mutable");
  const std::string protected_base = temp_.Join("race/protected");
  std::mutex mutex;
  std::vector<pid_t> ready;
  std::vector<std::string> said(2);
  std::vector<std::vector<int>> codes(2);
  const auto race = [&](std::size_t racer) {
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_SERVER_FOLDER_RACER, mutable_base, protected_base, std::to_string(kRounds)};
    const auto watch = [&, racer](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mutex);
      said[racer] += line + "\n";
      if (line.rfind("ready ", 0) == 0) {
        // The gate: the second racer ready lets both go.
        ready.push_back(std::stoi(line.substr(6)));
        if (ready.size() == 2) {
          for (const pid_t pid : ready) {
            ::kill(pid, SIGUSR1);
          }
          ready.clear();
        }
      } else if (line.rfind("round ", 0) == 0) {
        codes[racer].push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
      }
      return false;
    };
    const test::WatchedOutcome outcome = RunWatchedChild(program, watch, std::chrono::seconds(300));
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(outcome.exit_code, 0) << said[racer];
    // A racer that ended early leaves the other waiting at its gate.
    for (const pid_t pid : ready) {
      ::kill(pid, SIGKILL);
    }
  };
  std::thread first(race, 0);
  std::thread second(race, 1);
  first.join();
  second.join();

  ASSERT_EQ(codes[0].size(), static_cast<std::size_t>(kRounds)) << said[0];
  ASSERT_EQ(codes[1].size(), static_cast<std::size_t>(kRounds)) << said[1];
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(std::min(codes[0][round], codes[1][round]), 0);
    EXPECT_EQ(std::max(codes[0][round], codes[1][round]), 3);
    cache::GeneralizedCacheSettings settings;
    settings.disk_path_mutable = mutable_base + "/" + std::to_string(round);
    settings.disk_path_protected = protected_base + "/" + std::to_string(round);
    GeneralizedCache later(settings);
    EXPECT_EQ(later.Open(), Error::kNone);
    EXPECT_TRUE(later.HoldsOptimizedCache());
  }
  for (const std::string& lines : said) {
    EXPECT_EQ(lines.find("orrupt"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("kPreconditionFailed"), std::string::npos) << lines;
  }
}

// A server of this very process holds the folders: a second server here is
// busy at once over the same folders, over only their protected cache beside
// a mutable folder of its own (as the offline example builds its offline
// server) and over the folders through symbolic links. Afterwards another
// process is still refused, and what the first server cached reads back whole
// once it is gone.
TEST_F(DataStoreServerInUseTest, ASecondServerOfThisProcessIsBusyAndTheFirstKeepsItsFolder) {
  const std::string mutable_folder = *settings_.cache_settings.disk_path_mutable;
  const std::string protected_folder = *settings_.cache_settings.disk_path_protected;
  PrepareProtected();
  PublishConfiguration("roads");
  using ConfigurationResponse =
      client::ApiResponse<std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>, Error>;
  const auto configuration = [&](DataStoreServer& server, std::int64_t version, client::FetchOptions fetch) {
    const auto added = server.AddCatalog(kCatalog, Loader(version, false));
    EXPECT_TRUE(added.IsSuccessful());
    std::promise<ConfigurationResponse> answered;
    server.GetCatalogConfiguration(
        added.GetResult(), [&](ConfigurationResponse response) { answered.set_value(std::move(response)); },
        client::CancellationContext(), fetch);
    auto future = answered.get_future();
    return Take(future);
  };
  auto first = MakeInitializedServer();
  ASSERT_TRUE(configuration(*first, 180, client::OnlineIfNotFound).IsSuccessful());

  std::filesystem::create_directory_symlink(mutable_folder, temp_.Join("mutable-link"));
  std::filesystem::create_directory_symlink(protected_folder, temp_.Join("protected-link"));
  const struct {
    const char* name;
    const char* mutable_folder;
    const char* protected_folder;
  } seconds[] = {{"the same folders", "mutable", "protected"},
                 {"its protected cache alone", "own", "protected"},
                 {"the folders through links", "mutable-link", "protected-link"}};
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.name);
    DataStoreServerSettings settings = settings_;
    settings.cache_settings.disk_path_mutable = temp_.Join(second.mutable_folder);
    settings.cache_settings.disk_path_protected = temp_.Join(second.protected_folder);
    const int from = static_cast<int>(logs_.Lines().size());
    EXPECT_EQ(MakeServer(settings)->Initialize(), Error::kCacheIO);
    EXPECT_GE(LineIndex("Database in use by another process, not opened", from), from);
    EXPECT_EQ(LineIndex("orrupt", from), -1);
  }

  // Children wait at a gate, saying "<word> <pid>", and are let go there.
  std::string said;
  const auto let_go_at = [&said](const std::string& word) {
    return [&said, word](const std::string& line) {
      said += line + "\n";
      if (line.rfind(word + " ", 0) == 0) {
        ::kill(std::stoi(line.substr(word.size() + 1)), SIGUSR1);
      }
      return false;
    };
  };
  // Another process is refused as well: the first server kept its locks.
  test::ChildProgram racer;
  racer.arguments = {TESK_TOOL_SERVER_FOLDER_RACER, mutable_folder, protected_folder};
  EXPECT_EQ(RunWatchedChild(racer, let_go_at("ready"), std::chrono::seconds(60)).exit_code, 3) << said;

  // The first server goes on and caches more, then is gone.
  const std::size_t fetched = service_.Requests().size();
  ASSERT_TRUE(configuration(*first, 181, client::OnlineIfNotFound).IsSuccessful());
  EXPECT_GT(service_.Requests().size(), fetched) << "the new version is fetched, and cached";
  first.reset();
  {
    auto later = MakeInitializedServer();
    ASSERT_EQ(later->SetNetworkMode(false), Error::kNone);
    for (const std::int64_t version : {180, 181}) {
      const ConfigurationResponse cached = configuration(*later, version, client::CacheOnly);
      ASSERT_TRUE(cached.IsSuccessful()) << version << ": " << ErrorToString(cached.GetError());
      EXPECT_EQ(cached.GetResult()->GetLayerGroups(), (std::vector<std::string>{"roads"}));
    }
  }
  test::ChildProgram reader;
  reader.arguments = {TESK_TOOL_CACHE_FOLDER_HOLDER, "cache", mutable_folder, protected_folder};
  reader.environment = std::vector<std::string>{"HOLDER_KEYS=stored"};
  said.clear();
  EXPECT_EQ(RunWatchedChild(reader, let_go_at("holding"), std::chrono::seconds(60)).exit_code, 0)
      << "a later process: " << said;
}

}  // namespace server_in_use_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
