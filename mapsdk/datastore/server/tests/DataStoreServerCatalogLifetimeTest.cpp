#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_catalog_lifetime_test {

using DataStoreServerCatalogLifetimeTest = DataStoreServerFixture;

/// The reference count the manager keeps for `handle`, or -1 once the
/// catalog is gone.
std::int64_t ReferencesOf(CatalogManager& manager, CatalogHandle handle) {
  const std::shared_ptr<Catalog> catalog = manager.GetCatalogByHandle(handle);
  return catalog ? catalog->GetReferenceCount() : -1;
}

TEST_F(DataStoreServerCatalogLifetimeTest, CatalogReleasedDuringItsPrewarmOutlivesThePrewarm) {
  PublishConfiguration("roads");
  auto gate = std::make_shared<test::Gate>();
  service_.ScriptHeld("/query/v1/layers/configuration/partitions",
                      test::LoopbackAnswer(200, service_.PartitionsBody("configuration")), gate);
  auto server = MakeInitializedServer();
  const auto added = server->AddCatalog(kCatalog, Loader(180));
  ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
  const CatalogHandle handle = added.GetResult();
  ASSERT_TRUE(WaitUntil([&] { return !service_.Requests("query").empty(); }));

  // The last reference goes while the prewarm waits for its answer.
  EXPECT_EQ(server->ReleaseCatalog(handle), Error::kNone);
  EXPECT_TRUE(server->GetCatalogs({handle}).empty());
  EXPECT_FALSE(server->GetCatalogHandle(kCatalog, 180, false));
  gate->Open();

  // The prewarm answers (cancelled with the catalog, or done) on a catalog
  // that is still alive; a freed one would stop the sanitized build here.
  const std::string failed = "Failed to prewarm, catalog_handle=" + std::to_string(handle);
  EXPECT_TRUE(WaitUntil([&] { return logs_.Contains(failed) || BlobRequests("hd") + BlobRequests("hg") > 0; }));
  EXPECT_EQ(server->ReleaseCatalog(handle), Error::kUnknownCatalogHandle);
  server.reset();
}

TEST_F(DataStoreServerCatalogLifetimeTest, AlreadyAddedUnderAMovedVersionGivesBackTheManagersNewReference) {
  std::shared_ptr<CatalogManager> manager;
  DataStoreServerImpl::Parts parts;
  parts.make_catalog_manager = [&manager](const DataStoreServerSettings& settings) {
    manager = std::make_shared<CatalogManager>(settings);
    return manager;
  };
  DataStoreServerImpl server(settings_, parts);
  ASSERT_EQ(server.Initialize(), Error::kNone);
  const auto first = server.AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(first.IsSuccessful()) << ErrorToString(first.GetError());
  const CatalogHandle recorded = first.GetResult();

  // The open catalog moves on (as a cache update does); the server's table
  // still knows it as version 180, so the manager opens another catalog
  // for a new add of 180.
  ASSERT_EQ(manager->SetVersion(recorded, 181), Error::kNone);
  const std::int64_t before = ReferencesOf(*manager, recorded);
  const auto second = server.AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(second.IsSuccessful()) << ErrorToString(second.GetError());
  EXPECT_EQ(second.GetResult(), recorded);
  EXPECT_TRUE(HasLineMatching("Catalog already added, vkn='.*', version=180, existing_handle=" +
                              std::to_string(recorded) + ", catalog_handle=[0-9]+"));
  EXPECT_FALSE(logs_.Contains("existing_handle=" + std::to_string(recorded) +
                              ", catalog_handle=" + std::to_string(recorded)));

  // The manager's new catalog was given back, the recorded one untouched.
  EXPECT_EQ(ReferencesOf(*manager, recorded), before);
  EXPECT_FALSE(manager->FindCatalog(kCatalog, 180, false));
  EXPECT_EQ(server.ReleaseCatalog(recorded), Error::kNone);
  EXPECT_EQ(ReferencesOf(*manager, recorded), -1);
}

}  // namespace server_catalog_lifetime_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
