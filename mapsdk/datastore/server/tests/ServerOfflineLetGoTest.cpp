#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/offline/jobs/tests/UpdateCatalogPublishing.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/CallersTaskScheduler.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/WatchedChild.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_offline_let_go_test {

using Manager = AbstractCacheUpdateManager;

/// The offline-regions manager's answer inside which the caller lets go of
/// its last server reference.
enum class Answer { kGetMapRegions, kPrefetchMapRegions, kUpdateMapRegions, kRemoveMapRegions };

const char* NameOf(Answer answer) {
  switch (answer) {
    case Answer::kGetMapRegions:
      return "GetMapRegions";
    case Answer::kPrefetchMapRegions:
      return "PrefetchMapRegions";
    case Answer::kUpdateMapRegions:
      return "UpdateMapRegions";
    case Answer::kRemoveMapRegions:
      return "RemoveMapRegions";
  }
  return "?";
}

/// Servers over the update catalog (versions 7 and 8, group "A", region 1
/// with three leaves), each over cache folders of its own.
class ServerOfflineLetGoTest : public DataStoreServerFixture {
 protected:
  ServerOfflineLetGoTest() { update_catalog_test::PublishUpdateCatalog(service_, {"A"}); }

  /// Waits for `future`; an answer that never comes ends the program
  /// instead of hanging the suite.
  template <typename T>
  static T Await(std::future<T> future, const char* what) {
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 20 s";
      std::abort();
    }
    return future.get();
  }

  static MapRegionsPrefetchRequest RegionOne() {
    MapRegionsPrefetchRequest request;
    request.region_ids = {1};
    request.layer_groups = {"A"};
    return request;
  }

  /// Reads the catalog's regions, which a prefetch of region 1 needs first.
  static void ReadRegions(Manager& manager, CatalogHandle handle) {
    auto read = std::make_shared<std::promise<bool>>();
    ASSERT_TRUE(manager
                    .GetMapRegions(handle, [read](Manager::MapRegionsResponse answer) {
                      read->set_value(answer.IsSuccessful());
                    })
                    .IsSuccessful());
    ASSERT_TRUE(Await(read->get_future(), "the regions' answer"));
  }

  /// Installs region 1 at the catalog's version.
  static void Install(Manager& manager, CatalogHandle handle) {
    auto installed = std::make_shared<std::promise<bool>>();
    manager.PrefetchMapRegions(
        handle, RegionOne(), [installed](Manager::PrefetchResponse answer) { installed->set_value(answer.IsSuccessful()); },
        nullptr);
    ASSERT_TRUE(Await(installed->get_future(), "the installing prefetch's answer"));
  }

  /// Starts the request whose answer runs `drop`, handing it whether the
  /// answer was a success.
  static void Start(Answer answer, Manager& manager, CatalogHandle handle, std::function<void(bool)> drop) {
    switch (answer) {
      case Answer::kGetMapRegions:
        EXPECT_TRUE(manager
                        .GetMapRegions(handle, [drop](Manager::MapRegionsResponse response) {
                          drop(response.IsSuccessful());
                        })
                        .IsSuccessful());
        break;
      case Answer::kPrefetchMapRegions:
        manager.PrefetchMapRegions(
            handle, RegionOne(), [drop](Manager::PrefetchResponse response) { drop(response.IsSuccessful()); },
            nullptr);
        break;
      case Answer::kUpdateMapRegions: {
        MapRegionsUpdateRequest request;
        request.target_version = 8;
        request.task_count = 1;
        manager.UpdateMapRegions(
            handle, std::move(request), [drop](Manager::UpdateResponse response) { drop(response.IsSuccessful()); },
            nullptr);
        break;
      }
      case Answer::kRemoveMapRegions:
        EXPECT_TRUE(manager
                        .RemoveMapRegions(handle, {1},
                                          [drop](Manager::RemoveMapRegionsResponse response) {
                                            drop(response.IsSuccessful());
                                          })
                        .IsSuccessful());
        break;
    }
  }
};

// The shape of a caller's program with the offline-regions manager: a
// server over its folders, the catalog at 7, the regions read (and region 1
// installed for an update or a removal); the caller lets go of the server's
// last reference inside the answer, waits for handed-over shutdowns and
// opens a new server over the same folders, which must initialise at its
// first attempt. With the library's pool, and with a scheduler of the
// caller's own, which runs the jobs' tasks as bare tasks.
TEST_F(ServerOfflineLetGoTest, ANewServerOpensTheFoldersAfterADropInsideAnOfflineAnswer) {
  constexpr int kRounds = 3;
  for (const bool callers_scheduler : {true, false}) {
    std::shared_ptr<thread::TaskScheduler> scheduler;
    if (callers_scheduler) {
      scheduler = std::make_shared<test::CallersTaskScheduler>(4);
    } else {
      scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(4);
    }
    for (const Answer answer : {Answer::kGetMapRegions, Answer::kPrefetchMapRegions, Answer::kUpdateMapRegions,
                                Answer::kRemoveMapRegions}) {
      for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << (callers_scheduler ? "caller's scheduler, " : "library's pool, ")
                                        << NameOf(answer) << ", round " << round);
        const std::string folder = std::string(callers_scheduler ? "own-" : "pool-") + NameOf(answer) + "-" +
                                   std::to_string(round);
        DataStoreServerSettings settings = settings_;
        settings.task_scheduler = scheduler;
        settings.cache_settings.disk_path_mutable = temp_.Join(folder + "/mutable");
        settings.cache_settings.disk_path_protected = temp_.Join(folder + "/protected");

        auto server = std::make_shared<std::shared_ptr<DataStoreServer>>(std::make_shared<DataStoreServer>(settings));
        ASSERT_EQ((*server)->Initialize(), Error::kNone);
        const auto added = (*server)->AddCatalog(kCatalog, Loader(7, false));
        ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
        Manager* manager = (*server)->GetCacheUpdateManager();
        ASSERT_NE(manager, nullptr);
        ReadRegions(*manager, added.GetResult());
        if (answer == Answer::kUpdateMapRegions || answer == Answer::kRemoveMapRegions) {
          Install(*manager, added.GetResult());
        }

        auto dropped = std::make_shared<std::promise<bool>>();
        Start(answer, *manager, added.GetResult(), [server, dropped](bool succeeded) {
          server->reset();
          dropped->set_value(succeeded);
        });
        EXPECT_TRUE(Await(dropped->get_future(), "the drop")) << "the answer was a failure";
        ShutdownHandOver::WaitForHandedOver();
        auto again = std::make_unique<DataStoreServer>(settings);
        ASSERT_EQ(again->Initialize(), Error::kNone) << "the folders were still held";
        again.reset();
        ShutdownHandOver::WaitForHandedOver();
        // Each round's caches keep their space reserves on disk.
        std::filesystem::remove_all(temp_.Join(folder));
      }
    }
  }
}

// A process with immediate flushes off installs region 1 (and updates it
// to 8, or removes it), lets go of its server inside the last answer and
// returns from main at once, with the library's pool or a scheduler of its
// own whose threads still run as main returns. Exit waits for the shutdown
// and the caches' close: the process ends well, and the next process finds
// what the answer reported done, with no update left pending.
TEST_F(ServerOfflineLetGoTest, AProcessThatReturnsFromMainAfterADropInsideAnOfflineAnswerKeepsWhatItDid) {
  const std::string lookup = service_.Settings(network_).lookup_endpoint_provider("");
  for (const std::string mode :
       {"own_prefetch", "own_update", "own_removal", "prefetch", "update", "removal"}) {
    SCOPED_TRACE(mode);
    const DataStoreServerSettings settings = InFolders("exit-" + mode);
    test::ChildProgram child;
    child.arguments = {TESK_TOOL_SERVER_EXIT_CHILD, mode, lookup, *settings.cache_settings.disk_path_mutable,
                       *settings.cache_settings.disk_path_protected};
    // The child's last lines explain a failure; a sanitizer's report ends
    // the run there.
    std::string report;
    bool sanitizer = false;
    const test::WatchedOutcome outcome = test::RunWatchedChild(
        child,
        [&report, &sanitizer](const std::string& line) {
          sanitizer = sanitizer || line.find("ERROR: AddressSanitizer") != std::string::npos;
          report += line + "\n";
          if (!sanitizer && report.size() > 4096) {
            report.erase(0, report.size() - 4096);
          }
          return sanitizer && report.size() > 8192;
        },
        std::chrono::seconds(60));
    EXPECT_FALSE(outcome.killed) << report;
    ASSERT_EQ(outcome.exit_code, 0) << report;

    const bool updated = mode.find("update") != std::string::npos;
    const bool removed = mode.find("removal") != std::string::npos;
    auto reader = std::make_unique<DataStoreServer>(settings);
    ASSERT_EQ(reader->Initialize(), Error::kNone);
    const auto added = reader->AddCatalog(kCatalog, Loader(updated ? 8 : 7, false));
    ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    Manager* manager = reader->GetCacheUpdateManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->GetPendingUpdateParameters().IsSuccessful());
    const auto installed = manager->GetInstalledMapRegions(added.GetResult());
    ASSERT_TRUE(installed.IsSuccessful()) << ErrorToString(installed.GetError());
    bool region_one = false;
    for (const MapRegionStatus& region : installed.GetResult()) {
      region_one = region_one || (region.id == 1 && region.status == RegionStatus::kInstalled);
    }
    EXPECT_EQ(region_one, !removed);
    reader.reset();
    ShutdownHandOver::WaitForHandedOver();
    std::filesystem::remove_all(temp_.Join("exit-" + mode));
  }
}

// A process calls exit(7) inside the answer of a prefetch or of an update,
// right after letting go of its last server reference, with the library's
// pool or a scheduler of its own: it ends with its code within seconds, and
// the next process opens the same folders at its first attempt.
TEST_F(ServerOfflineLetGoTest, AProcessThatExitsInsideAnOfflineAnswerEndsWithItsCodeAndLeavesTheFoldersFree) {
  for (const std::string mode : {"prefetch", "update", "own_prefetch", "own_update"}) {
    SCOPED_TRACE(mode);
    ExpectAnExitWithItsCode(TESK_TOOL_SERVER_EXIT_CHILD, mode);
  }
}

}  // namespace server_offline_let_go_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
