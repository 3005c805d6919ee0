/*
 * Checks how the manager starts over the caches of a catalog manager: normally, over a cache
 * flagged as corrupted, and with no caches at all. Initialize decides whether queries are
 * answered, and a failed start must still leave an object that takes later calls.
 */
#include "mapsdk/offline/manager/CacheUpdateManager.h"

#include <gtest/gtest.h>

#include <memory>

#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {

class CacheUpdateManagerTest : public CatalogManagerFixture {
 protected:
  PreparedServerSettings Prepared() { return PrepareSettings(settings_); }
};

TEST_F(CacheUpdateManagerTest, InitializesOverTheCatalogManagersCaches) {
  auto catalogs = MakeManager();
  CacheUpdateManager manager(*catalogs, Prepared());
  EXPECT_FALSE(manager.IsInitialized());
  // Before Initialize the query fails with kPreconditionFailed; afterwards the same query answers
  // kNotFound, so the two cases stay distinct.
  EXPECT_EQ(manager.GetAvailableProtectedVersion(kCatalog).GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(manager.Initialize(), Error::kNone);
  EXPECT_TRUE(manager.IsInitialized());

  EXPECT_EQ(manager.GetAvailableProtectedVersion(kCatalog).GetError(), Error::kNotFound);
  // The record is written after Initialize and still found, so the version is not fixed at the
  // start. The stored text "42" comes back as the number 42.
  ASSERT_TRUE(catalogs->GetGeneralizedCache()->Put(MakeVersionKey(VersionKind::kOffline, kCatalog), Bytes("42"),
                                                    cache::KeyValueCache::kDefaultExpiry));
  const auto version = manager.GetAvailableProtectedVersion(kCatalog);
  ASSERT_TRUE(version.IsSuccessful());
  EXPECT_EQ(version.GetResult(), 42);
}

TEST_F(CacheUpdateManagerTest, StaysUninitializedOverCorruptedOrMissingCaches) {
  auto corrupted = MakeManager();
  corrupted->SetProtectedCacheCorrupted(true);
  CacheUpdateManager over_corrupted(*corrupted, Prepared());
  EXPECT_EQ(over_corrupted.Initialize(), Error::kProtectedCacheCorrupted);
  EXPECT_FALSE(over_corrupted.IsInitialized());

  // CreateCaches is not called on this one, so there is nothing to start on.
  CatalogManager without_caches(settings_);
  CacheUpdateManager over_nothing(without_caches, Prepared());
  // Without a cache the manager cannot start, and says so.
  EXPECT_EQ(over_nothing.Initialize(), Error::kPreconditionFailed);
  EXPECT_FALSE(over_nothing.IsInitialized());
  over_nothing.SetOnline(false);  // ignored before initialization
  over_nothing.CancelAll();
  over_nothing.CancelAll();
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
