#include <gtest/gtest.h>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"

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

}  // namespace server_offline_manager_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
