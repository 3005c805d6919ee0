#include <gtest/gtest.h>

#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_corrupted_cache_test {

using DataStoreServerCorruptedCacheTest = DataStoreServerFixture;

// A repair marker in the protected folder: Initialize reports the corruption,
// yet the server is initialized and serves catalogs over its caches.
TEST_F(DataStoreServerCorruptedCacheTest, InitializeReportsTheCorruptionAndLeavesAUsableServer) {
  {
    // A protected folder with content, so the repair marker is found in it.
    cache::GeneralizedCacheSettings settings;
    settings.disk_path_mutable = settings_.cache_settings.disk_path_protected;
    GeneralizedCache writer(settings);
    ASSERT_EQ(writer.Open(), Error::kNone);
    ASSERT_TRUE(writer.Put("k", Bytes("v"), cache::KeyValueCache::kDefaultExpiry));
  }
  ASSERT_TRUE(RepairLock::Create(*settings_.cache_settings.disk_path_protected));
  auto server = MakeServer(settings_);

  EXPECT_EQ(server->Initialize(), Error::kProtectedCacheCorrupted);
  const int corrupted = LineIndex("Initialize: protected cache is corrupted, aborting initialization");
  EXPECT_GE(corrupted, 0);
  EXPECT_GT(LineIndex("Server initialized", corrupted), corrupted);
  EXPECT_EQ(LineIndex("Initialized successfully"), -1);

  const auto added = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
  EXPECT_EQ(server->AddCatalog(kCatalog, Loader(180, false)).GetResult(), added.GetResult());
  // Initialized: the mode switch is taken.
  EXPECT_EQ(server->SetNetworkMode(false), Error::kNone);
  EXPECT_EQ(server->SetNetworkMode(true), Error::kNone);

  // The server stays initialized: a second call changes nothing.
  EXPECT_EQ(server->Initialize(), Error::kNone);
  EXPECT_TRUE(logs_.Contains("Server already initialized"));
}

}  // namespace server_corrupted_cache_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
