#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/datastore/server/tests/HeldRequestStarts.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_offline_manager_test {

using DataStoreServerOfflineManagerTest = DataStoreServerFixture;

// An update interrupted before the server started left its journal backup:
// the server's Initialize reports it, and the manager it hands out answers
// the update's parameters.
TEST_F(DataStoreServerOfflineManagerTest, AnInterruptedUpdateIsReportedThroughTheServer) {
  {
    auto writer = MakeManager();
    const std::shared_ptr<CacheHelper> helper = writer->GetCacheHelper();
    ASSERT_EQ(helper->Lock(), Error::kNone);
    journal::JournalBackup backup;
    backup.journal.catalogs = {journal::CatalogEntry{kCatalog, 179, CatalogMetadataType::kPartitions, {}}};
    backup.update = journal::UpdateRecord{kCatalog, 179, 180, {"roads"}, CommitPolicy::kOnFirstRegion};
    EXPECT_EQ(UpdateRepository<AbstractCacheHelper>(helper.get()).PutJournalBackup(backup), Error::kNone);
    helper->Release();
  }
  auto server = MakeServer(settings_);
  EXPECT_EQ(server->Initialize(), Error::kPendingUpdate);
  const int detected = LineIndex("Initialize: journal backup detected");
  EXPECT_GE(detected, 0);
  EXPECT_GT(LineIndex("Server initialized", detected), detected);

  AbstractCacheUpdateManager* manager = server->GetCacheUpdateManager();
  ASSERT_NE(manager, nullptr);
  const auto parameters = manager->GetPendingUpdateParameters();
  ASSERT_TRUE(parameters.IsSuccessful()) << ErrorToString(parameters.GetError());
  EXPECT_EQ(parameters.GetResult(),
            (PendingUpdateParameters{kCatalog, 179, 180, {"roads"}, CommitPolicy::kOnFirstRegion}));
  // The rest of the manager passes its guard.
  const auto links = manager->GetLinkedCatalogs();
  ASSERT_TRUE(links.IsSuccessful());
  EXPECT_TRUE(links.GetResult().empty());
}

// A callback of the manager may drop the server's last reference while the
// manager call that started its request is still running on another thread:
// the calling thread is held right after it queued the answer until the
// callback has dropped the server, and then returns through the rest of the
// call. The unknown handle makes each job-starting call answer from a task.
TEST_F(DataStoreServerOfflineManagerTest, ACallbackMayDropTheServerWhileTheManagerCallStillRuns) {
  using Manager = AbstractCacheUpdateManager;
  using Drop = std::function<void()>;
  constexpr CatalogHandle kUnknown = 4711;
  const struct {
    const char* name;
    std::function<void(Manager&, Drop)> start;
  } cases[] = {
      // A refused area request forgets its virtual region after the refusal
      // was queued.
      {"area prefetch",
       [](Manager& manager, Drop drop) {
         MapAreaPrefetchRequest request;
         request.tiles = {geo::TileKey(5, 6, 10)};
         request.layer_groups = {"roads"};
         manager.PrefetchMapArea(kUnknown, request, [drop](Manager::PrefetchResponse) { drop(); }, nullptr);
       }},
      {"region prefetch",
       [](Manager& manager, Drop drop) {
         MapRegionsPrefetchRequest request;
         request.region_ids = {1};
         request.layer_groups = {"roads"};
         manager.PrefetchMapRegions(kUnknown, request, [drop](Manager::PrefetchResponse) { drop(); }, nullptr);
       }},
      {"update",
       [](Manager& manager, Drop drop) {
         MapRegionsUpdateRequest request;
         request.layer_groups = {"roads"};
         manager.UpdateMapRegions(kUnknown, request, [drop](Manager::UpdateResponse) { drop(); }, nullptr);
       }},
      {"removal",
       [](Manager& manager, Drop drop) {
         EXPECT_TRUE(
             manager.RemoveMapRegions(kUnknown, {1}, [drop](Manager::RemoveMapRegionsResponse) { drop(); })
                 .IsSuccessful());
       }},
  };
  const auto count = [this](const std::string& text) {
    const std::vector<std::string> lines = logs_.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  std::ptrdiff_t shut_down = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto destroyed = [&count, shut_down] { return count("Server destroyed, this=") > shut_down; };
    std::shared_ptr<DataStoreServer> server = MakeInitializedServer();
    Manager* manager = server->GetCacheUpdateManager();
    ASSERT_NE(manager, nullptr);
    auto holder = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(server));
    auto dropped = std::make_shared<test::Gate>();
    bool gone_at_drop = false;
    {
      test_support::HeldRequestStarts held(dropped, &SetQueuedPause);
      c.start(*manager, [holder, dropped, &gone_at_drop, destroyed] {
        holder->reset();
        gone_at_drop = destroyed();
        dropped->Open();
      });
    }
    EXPECT_TRUE(dropped->IsOpen()) << "the callback did not drop the server while its start was held";
    EXPECT_FALSE(gone_at_drop) << "the server went while the manager call that started the request still ran";
    // The shutdown ran as the call returned.
    EXPECT_EQ(count("Server destroyed, this="), ++shut_down);
    EXPECT_EQ(count("still waiting"), 0);
  }
}

}  // namespace server_offline_manager_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
