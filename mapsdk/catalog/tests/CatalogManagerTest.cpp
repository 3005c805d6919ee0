/*
 * Exercises a catalog manager through real caches and a loopback service: reference-counted
 * registration under numeric handles, the previous-version record written on an add, the opening
 * of the shared caches, and catalogs that the cache helper builds from a manager's handle. Tests
 * add catalogs, then observe the outcome through returned counts, protection flags in the cache,
 * stored records and captured log lines. Callback reads are made blocking with a promise whose
 * future is taken before the test goes on. Tests of cache opening build the manager directly where
 * they need to see what CreateCaches returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/datastore/common/RepairLock.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace manager_registration_test {

using test::LogCapture;

class CatalogManagerTest : public CatalogManagerFixture {
 protected:
  // The manager hands out catalogs by a base type, so the cast is needed to reach the reads and
  // protection queries. A catalog of another type comes back as null.
  static std::shared_ptr<UlvoCatalog> Ulvo(CatalogManager& manager, CatalogHandle handle) {
    return std::dynamic_pointer_cast<UlvoCatalog>(manager.GetCatalog(handle));
  }

  // The result of GetCatalog is dereferenced unchecked, so call this with a handle that is still
  // registered.
  static std::int64_t Count(CatalogManager& manager, CatalogHandle handle) {
    return manager.GetCatalog(handle)->GetReferenceCount();
  }
};

TEST_F(CatalogManagerTest, HandlesComeFromOneCounterAndAreNeverReused) {
  auto first = MakeManager();
  auto second = MakeManager("second");
  const CatalogHandle h = Add(*first, kCatalog, 180);
  // Managers share the counter although each has its own catalogs. If h is 5, the second manager
  // gets 6 and the later add to the first gets 7.
  EXPECT_EQ(Add(*second, kCatalog, 180), h + 1);
  ASSERT_EQ(first->RemoveReference(h).GetResult().count, 0);
  EXPECT_FALSE(first->HasCatalog(h));
  // The name and version are those of the removed catalog, yet the handle is new, so a stale copy
  // of h can never come to mean another catalog.
  EXPECT_EQ(Add(*first, kCatalog, 180), h + 2);
}

TEST_F(CatalogManagerTest, RefusedAddsTakeNoHandle) {
  auto manager = MakeManager();
  // This handle is the baseline. Later adds must continue from it without a gap, which shows that
  // the refusals in between consumed nothing.
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  {
    LogCapture log;
    // The value -1 counts as a missing version, so the add is refused before a catalog exists.
    const auto refused = manager->AddCatalogOnly(kCatalog, At(), -1);
    EXPECT_EQ(refused.GetError(), Error::kPreconditionFailed);
    EXPECT_TRUE(log.Contains(std::string("[WARN] CatalogManager - Add catalog sync failed, version missing, vkn='") +
                             kCatalog + "', version=-1"));
    EXPECT_EQ(manager->AddCatalogOnly("not a vkn", At(), 180).GetError(), Error::kPreconditionFailed);
    EXPECT_TRUE(log.Contains("Add catalog sync failed, incorrect vkn, vkn='not a vkn'"));
  }
  // Any other negative version is taken.
  EXPECT_EQ(Add(*manager, kCatalog, -2), h + 1);
  EXPECT_EQ(manager->GetCatalog(h + 1)->GetVersion(), -2);

  // CreateCaches is not called on this manager, so a valid name and version are still refused for
  // want of a cache.
  CatalogManager without_caches(settings_);
  LogCapture log;
  EXPECT_EQ(without_caches.AddCatalogOnly(kCatalog, At(), 180).GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(log.Contains(std::string("Add catalog sync failed, cache missing, vkn='") + kCatalog +
                           "', version=180"));
  // The handle counter spans managers, so one taken by the refused add above would show here as h
  // + 3.
  EXPECT_EQ(Add(*manager, kOther, 1), h + 2);
}

TEST_F(CatalogManagerTest, AfterShutdownOnlyOpenCatalogsCanBeAdded) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  manager->Shutdown();
  LogCapture log;
  // Version 181 is not open, so this add would need a new catalog, which a manager in shutdown
  // refuses.
  EXPECT_EQ(manager->AddCatalogOnly(kCatalog, At(), 181).GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(log.Contains(std::string("[ERROR] CatalogManager - Add catalog sync failed, instance is shutting down, "
                                       "vkn='") +
                           kCatalog + "', version=181"));
  // Version 180 is still open from before the shutdown. The add finds it and raises its count from
  // 1 to 2 under the old handle, so no new catalog is needed.
  const auto reopened = manager->AddCatalogOnly(kCatalog, At(), 180);
  ASSERT_TRUE(reopened.IsSuccessful());
  EXPECT_EQ(reopened.GetResult(), h);
  EXPECT_EQ(Count(*manager, h), 2);
}

// Loads a configuration and an index first, because these reads leave their partitions protected
// in the cache. Two references are then dropped one at a time to see which removal lifts the
// protections.
TEST_F(CatalogManagerTest, TheLastReferenceRemovesTheCatalogAndItsProtections) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  // The same name and version share one catalog: the handle is repeated and the count becomes 2.
  ASSERT_EQ(Add(*manager, kCatalog, 180), h);
  EXPECT_EQ(Count(*manager, h), 2);
  // This pointer keeps the object alive after the manager has dropped it, so its protections can
  // still be queried at the end.
  auto catalog = Ulvo(*manager, h);
  PublishConfiguration("A");
  PublishIndex("A", {geo::TileKey(0, 0, 1).ToQuadKey64()});
  std::promise<UlvoCatalog::ConfigurationDataResponse> configuration;
  auto configuration_future = configuration.get_future();
  // The callback holds a reference to the local promise, so the test must take the answer before
  // that promise goes out of scope.
  catalog->GetLayerGroupConfiguration("A", client::OnlineIfNotFound, {},
                                      [&configuration](UlvoCatalog::ConfigurationDataResponse response) {
                                        configuration.set_value(std::move(response));
                                      });
  ASSERT_TRUE(Take(configuration_future).IsSuccessful());
  std::promise<UlvoCatalog::IndexesResponse> indexes;
  auto indexes_future = indexes.get_future();
  catalog->GetIndexes({"A"}, client::OnlineIfNotFound, {}, [&indexes](UlvoCatalog::IndexesResponse response) {
    indexes.set_value(std::move(response));
  });
  ASSERT_TRUE(Take(indexes_future).IsSuccessful());
  // Establishes the starting state. Without it, the checks for lifted protection at the end would
  // also pass if nothing had ever been protected.
  for (const char* partition : {"layer_descriptors", "layer_groups"}) {
    ASSERT_TRUE(catalog->IsPartitionProtected("configuration", partition)) << partition;
  }
  ASSERT_TRUE(catalog->IsPartitionProtected("index", "A"));

  const auto first = manager->RemoveReference(h);
  ASSERT_TRUE(first.IsSuccessful());
  EXPECT_EQ(first.GetResult().count, 1);
  // The catalog is handed back just when its count reaches zero. With one reference left the field
  // stays null.
  EXPECT_EQ(first.GetResult().catalog, nullptr);
  EXPECT_TRUE(manager->HasCatalog(h));

  LogCapture log;
  // The count goes from 1 to 0, so this call takes the catalog out of the manager and returns it.
  // Its protections are gone by the time the call returns.
  const auto second = manager->RemoveReferenceAndWait(h);
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(second.GetResult().count, 0);
  EXPECT_EQ(second.GetResult().catalog, catalog);
  EXPECT_TRUE(log.Contains("[INFO] CatalogManager - A catalog is removed, handle=" + std::to_string(h)));
  EXPECT_FALSE(manager->HasCatalog(h));
  for (const char* partition : {"layer_descriptors", "layer_groups"}) {
    EXPECT_FALSE(catalog->IsPartitionProtected("configuration", partition)) << partition;
  }
  EXPECT_FALSE(catalog->IsPartitionProtected("index", "A"));

  // One removal too many is an error about an unknown handle, not a negative count.
  EXPECT_EQ(manager->RemoveReference(h).GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(log.Contains("Failed to remove a reference - unknown catalog handle " + std::to_string(h)));
}

TEST_F(CatalogManagerTest, TheLatestVersionRecordStaysProtectedUntilTheLastCatalogOfItsName) {
  auto manager = MakeManager();
  const CatalogHandle older = Add(*manager, kCatalog, 170);
  const CatalogHandle newer = Add(*manager, kCatalog, 180);
  // The key is made from the name alone, without a version, so the catalogs at 170 and 180 depend
  // on the same record.
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(kCatalog);
  auto cache = manager->GetGeneralizedCache();
  ASSERT_TRUE(cache->IsProtected(key));
  // The count of 0 belongs to the catalog at 170 alone. The one at 180 is still open and still
  // needs the record, so removal must look at other catalogs of the same name.
  ASSERT_EQ(manager->RemoveReference(older).GetResult().count, 0);
  EXPECT_TRUE(cache->IsProtected(key));
  ASSERT_EQ(manager->RemoveReference(newer).GetResult().count, 0);
  EXPECT_FALSE(cache->IsProtected(key));
}

TEST_F(CatalogManagerTest, AddReferencesIsAllOrNothing) {
  auto manager = MakeManager();
  const CatalogHandle known = Add(*manager, kCatalog, 180);
  // Handles come from a counter, so a value this far ahead has not been given out.
  const CatalogHandle unknown = known + 1000;
  EXPECT_EQ(manager->AddReferences({known}), Error::kNone);
  EXPECT_EQ(Count(*manager, known), 2);

  LogCapture log;
  // The known handle stands first on purpose: adding references one by one until the first failure
  // would leave its count at 3.
  EXPECT_EQ(manager->AddReferences({known, unknown}), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(log.Contains("[WARN] CatalogManager - Failed to register catalog, catalog_handle=" +
                           std::to_string(unknown)));
  // The count is still the 2 reached by the successful call, so a failed call leaves no reference
  // that somebody would have to give back.
  EXPECT_EQ(Count(*manager, known), 2);
}

TEST_F(CatalogManagerTest, FindingCatalogs) {
  auto manager = MakeManager();
  const CatalogHandle at170 = Add(*manager, kCatalog, 170);
  const CatalogHandle at180 = Add(*manager, kCatalog, 180);
  // Starts at 175 so that it becomes a catalog of its own. Added at 180, it would share the handle
  // of the catalog before it.
  const CatalogHandle moved = Add(*manager, kCatalog, 175);
  // Two catalogs at 180 now: the lower handle wins.
  ASSERT_EQ(manager->SetVersion(moved, 180), Error::kNone);
  // Without a version the newest catalog is found. Among 170, 180 and 180 the last two tie, and
  // at180 has the lower handle.
  EXPECT_EQ(manager->FindCatalog(kCatalog, std::nullopt, false), at180);
  // The last argument asks for a reference on the catalog that is found, which lifts its count
  // from 1 to 2. A caller passing true must remove that reference later.
  EXPECT_EQ(manager->FindCatalog(kCatalog, 170, true), at170);
  EXPECT_EQ(Count(*manager, at170), 2);
  // The version has to match exactly: 171 does not fall back to 170.
  EXPECT_EQ(manager->FindCatalog(kCatalog, 171, false), std::nullopt);
  EXPECT_EQ(manager->FindCatalog(kOther, std::nullopt, false), std::nullopt);

  // Entries come back in the order of the request, and the tie at 180 is settled as above.
  const auto entries = manager->FindCatalogHandles({{kCatalog, 170}, {kCatalog, 180}});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].handle, at170);
  EXPECT_EQ((*entries)[1].handle, at180);
  // An empty request succeeds with an empty list, which callers can tell from the missing value
  // that a failed lookup gives.
  EXPECT_TRUE(manager->FindCatalogHandles({})->empty());
  LogCapture log;
  // One catalog that is not open fails the whole lookup, even though the first one is found.
  EXPECT_FALSE(manager->FindCatalogHandles({{kCatalog, 170}, {kOther, 3}}));
  EXPECT_TRUE(log.Contains(std::string("Failed to find catalog handle for catalog, catalog_vkn=") + kOther +
                           ", catalog_version=3"));
}

// The previous-version record, over a real cache.
class PreviousVersionTest : public CatalogManagerFixture {
 protected:
  using PatchInfoMessage = ::com::varnok::platform::schema::quellan::v1::experimental::patch::PatchInfo;

  std::string Record(CatalogManager& manager) {
    return Text(manager.GetGeneralizedCache()->Get(PreviousVersionKey(kCatalog)));
  }

  static std::string PatchCatalog() { return std::string(kCatalog) + "-patch"; }

  /// Lists the patch catalog's services, served by `patch_service`, in the
  /// lookup of the main service.
  void ListPatchCatalog(test::LoopbackDataService& patch_service) {
    service_.Lookup().SetResourceAnswer(PatchCatalog(),
                                        test::LoopbackLookupService::ListAnswer({
                                            {"metadata", "v1", patch_service.ServiceUrl("metadata"), {}},
                                            {"query", "v1", patch_service.ServiceUrl("query"), {}},
                                            {"blob", "v1", patch_service.ServiceUrl("blob"), {}},
                                        }));
  }

  /// Adds the catalog at 170, caches its configuration and removes it again,
  /// so that a later add patches from 170.
  void CacheTheConfigurationAt170(CatalogManager& manager) {
    // This add also leaves 170 as the previous-version record, since no latest version is cached.
    // The later add at 180 finds that record as its starting point.
    const CatalogHandle old = manager.AddCatalogOnly(kCatalog, At(), 170).GetResult();
    std::promise<UlvoCatalog::ConfigurationDataResponse> configuration;
    auto configuration_future = configuration.get_future();
    std::dynamic_pointer_cast<UlvoCatalog>(manager.GetCatalog(old))
        ->GetLayerGroupConfiguration("A", client::OnlineIfNotFound, {},
                                     [&configuration](UlvoCatalog::ConfigurationDataResponse response) {
                                       configuration.set_value(std::move(response));
                                     });
    // A fatal assertion leaves this helper but not the test that called it. The failure is
    // recorded and the test runs on.
    ASSERT_TRUE(Take(configuration_future).IsSuccessful());
    // The count must reach 0 so that no catalog is open at 170 during the later add. The
    // configuration it read stays in the cache.
    ASSERT_EQ(manager.RemoveReferenceAndWait(old).GetResult().count, 0);
  }
};

TEST_F(PreviousVersionTest, AnOlderCachedLatestVersionBecomesThePreviousOne) {
  auto manager = MakeManager();
  // The cached latest version has to be in place before the add, because the record is worked out
  // while the catalog is being added.
  PutLatestVersion(*manager->GetGeneralizedCache(), kCatalog, 170);
  LogCapture log;
  Add(*manager, kCatalog, 180);
  // The cached 170 is older than the added 180, so 170 is written. The -1 in the log message below
  // stands for a record that did not exist yet.
  EXPECT_EQ(Record(*manager), "170");
  EXPECT_TRUE(manager->GetGeneralizedCache()->IsProtected(PreviousVersionKey(kCatalog)));
  EXPECT_TRUE(log.Contains(std::string("[INFO] CatalogManager - Updating previous catalog version, vkn='") + kCatalog +
                           "', version_to_write=170, cached_previous_version=-1, current_latest_version=180, "
                           "latest_version=170"));
  // Without a patch catalog no patching starts.
  for (const auto& request : service_.Requests()) {
    EXPECT_EQ(request.path.find("versions/compatibles"), std::string::npos) << request.path;
  }
}

TEST_F(PreviousVersionTest, ANewerOrMissingLatestVersionRecordsTheAddedVersion) {
  auto manager = MakeManager();
  // No latest version is cached for this name, so the added version 5 itself becomes the record.
  Add(*manager, kOther, 5);
  EXPECT_EQ(Text(manager->GetGeneralizedCache()->Get(PreviousVersionKey(kOther))), "5");

  // The cached 190 is newer than the added 180 and cannot be a previous version, so 180 is
  // recorded.
  PutLatestVersion(*manager->GetGeneralizedCache(), kCatalog, 190);
  Add(*manager, kCatalog, 180);
  EXPECT_EQ(Record(*manager), "180");
  // A record that stands is kept.
  Add(*manager, kCatalog, 185);
  EXPECT_EQ(Record(*manager), "180");
}

// Seeds the record with 170, keeps another catalog open and then adds 180. An open catalog at 175
// is newer than the record and replaces it, while one at 165 is older and leaves 170 standing.
TEST_F(PreviousVersionTest, ANewerOpenCatalogReplacesAnOlderRecord) {
  struct Case {
    std::int64_t other;
    const char* record;
  };
  for (const Case& c : {Case{175, "175"}, Case{165, "170"}}) {
    SCOPED_TRACE(c.other);
    // Each case gets a manager under its own name, so the record left by the first case cannot
    // decide the second.
    auto manager = MakeManager("case" + std::to_string(c.other));
    ASSERT_TRUE(manager->GetGeneralizedCache()->Put(PreviousVersionKey(kCatalog), Bytes("170"),
                                                    cache::KeyValueCache::kDefaultExpiry));
    // This catalog stays open, since its version is what the next add compares with the record.
    ASSERT_TRUE(manager->AddCatalogOnly(kCatalog, At(), c.other).IsSuccessful());
    Add(*manager, kCatalog, 180);
    EXPECT_EQ(Record(*manager), c.record);
  }
}

TEST_F(PreviousVersionTest, PatchingStartsFromThePreviousVersionWhenAPatchCatalogIsNamed) {
  const std::string patch_catalog = PatchCatalog();
  // A second server plays the patch catalog, so requests made for patching can be told from those
  // for the main catalog.
  test::LoopbackDataService patch_service(patch_catalog);
  ListPatchCatalog(patch_service);
  patch_service.SetLatestVersion(1);
  PublishConfiguration("A");
  auto manager = MakeManager();
  // The configuration of 170 is cached by a catalog that was open at 170.
  CacheTheConfigurationAt170(*manager);
  // Patching runs in the background after the add has returned, so the request log is polled for
  // the query that patching makes.
  const auto compatibles_asked = [&patch_service] {
    for (const auto& request : patch_service.Requests("metadata")) {
      if (request.path.find("versions/compatibles") != std::string::npos) {
        return true;
      }
    }
    return false;
  };

  AddCatalogSettings with_patch_catalog = At();
  // Naming a patch catalog is what turns patching on. The same add without it sends no such query.
  with_patch_catalog.patch_catalog = patch_catalog;
  const CatalogHandle h = Add(*manager, kCatalog, 180, with_patch_catalog);
  EXPECT_EQ(Record(*manager), "170");
  // Ten seconds bounds the wait, so a patch that never starts fails the test instead of hanging
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!compatibles_asked() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop may also have ended at the deadline, so the condition is checked once more.
  EXPECT_TRUE(compatibles_asked());
  EXPECT_NE(std::dynamic_pointer_cast<UlvoCatalog>(manager->GetCatalog(h))->GetPatchingState(),
            UlvoCatalog::PatchingState::kNotStarted);
  // Patching may still be under way here, so the manager has to go before the local patch service
  // that it calls.
  manager.reset();
}

TEST_F(PreviousVersionTest, TheLastReferenceReleasesThePatchInfo) {
  // A patch catalog whose version 7 patches (vkn, 180) and whose patch info
  // covers a difference of 10 versions.
  test::LoopbackDataService patch_service(PatchCatalog());
  ListPatchCatalog(patch_service);
  patch_service.SetCompatiblesBody(R"({"versions":[{"version":7,"sharedDependencies":[{"vkn":")" +
                                   std::string(kCatalog) + R"(","version":180}]}]})");
  PatchInfoMessage info;
  info.set_patch_format_version("1");
  auto* range = info.add_version_offset_ranges();
  // The difference between the versions is 180 - 170 = 10, exactly the upper bound, so the test
  // also relies on the range including its maximum.
  range->set_minimum(1);
  range->set_maximum(10);
  catalog_test::PublishPartition(patch_service, "patch-info", "info", "pinfo", info.SerializeAsString());
  PublishConfiguration("A");
  auto manager = MakeManager();
  CacheTheConfigurationAt170(*manager);

  AddCatalogSettings with_patch_catalog = At();
  with_patch_catalog.patch_catalog = PatchCatalog();
  const CatalogHandle h = Add(*manager, kCatalog, 180, with_patch_catalog);
  // Repeating the add with the same settings gives a second reference to the same catalog, so the
  // first removal below is not the last.
  ASSERT_EQ(Add(*manager, kCatalog, 180, with_patch_catalog), h);
  auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(manager->GetCatalog(h));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The patch info is fetched in the background. Its protection can be relied on once the state is
  // ready, so the test waits for that before looking at the key.
  while (catalog->GetPatchingState() != UlvoCatalog::PatchingState::kReady &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(catalog->GetPatchingState(), UlvoCatalog::PatchingState::kReady);
  // The version in this key is 7, that of the patch catalog, and not the 180 of the catalog being
  // patched.
  const std::string info_key = cache::KeyGenerator::CreatePartitionKey(PatchCatalog(), "patch-info", "info", 7);
  auto cache = manager->GetGeneralizedCache();
  ASSERT_TRUE(cache->IsProtected(info_key));

  // The count goes from 2 to 1. The remaining user still patches with this info, so it must stay
  // protected.
  ASSERT_EQ(manager->RemoveReferenceAndWait(h).GetResult().count, 1);
  EXPECT_TRUE(cache->IsProtected(info_key));
  ASSERT_EQ(manager->RemoveReferenceAndWait(h).GetResult().count, 0);
  EXPECT_FALSE(cache->IsProtected(info_key));
}

// Opening the shared caches.
class CatalogManagerCachesTest : public CatalogManagerFixture {};

TEST_F(CatalogManagerCachesTest, ASecondCreateKeepsTheFirstCaches) {
  auto manager = MakeManager();
  const auto cache = manager->GetGeneralizedCache();
  const auto helper = manager->GetCacheHelper();
  ASSERT_TRUE(cache);
  ASSERT_TRUE(helper);
  // A repeated call reports success and leaves the open caches alone, so pointers already handed
  // out stay the manager's current ones.
  EXPECT_EQ(manager->CreateCaches(), Error::kNone);
  EXPECT_EQ(manager->GetGeneralizedCache(), cache);
  EXPECT_EQ(manager->GetCacheHelper(), helper);
  EXPECT_FALSE(manager->IsProtectedCacheCorrupted());
}

TEST_F(CatalogManagerCachesTest, ACorruptedProtectedCacheStillGivesWorkingCaches) {
  {
    // A protected folder with content, so the repair marker is found in it.
    cache::GeneralizedCacheSettings settings;
    // The protected folder is opened as a mutable one here, which lets the test write into it.
    settings.disk_path_mutable = settings_.cache_settings.disk_path_protected;
    // The writer lives in this inner block so that it is destroyed before the manager opens the
    // same folder.
    GeneralizedCache writer(settings);
    ASSERT_EQ(writer.Open(), Error::kNone);
    ASSERT_TRUE(writer.Put("k", Bytes("v"), cache::KeyValueCache::kDefaultExpiry));
  }
  // The lock left in the folder is what makes the next CreateCaches report corruption. The entry
  // written above is intact.
  ASSERT_TRUE(RepairLock::Create(*settings_.cache_settings.disk_path_protected));
  CatalogManager manager(settings_);
  // This error is a report and not a failure to open: the caches exist and catalogs can be added.
  // Callers must not take each error from this call to mean that there is no cache.
  EXPECT_EQ(manager.CreateCaches(), Error::kProtectedCacheCorrupted);
  EXPECT_TRUE(manager.IsProtectedCacheCorrupted());
  EXPECT_TRUE(manager.GetGeneralizedCache());
  EXPECT_TRUE(manager.AddCatalogOnly(kCatalog, At(), 180).IsSuccessful());
  // The flag stays set until a caller clears it. Working caches and a successful add do not reset
  // it.
  manager.SetProtectedCacheCorrupted(false);
  EXPECT_FALSE(manager.IsProtectedCacheCorrupted());
}

TEST_F(CatalogManagerCachesTest, ACacheThatCannotOpenLeavesNoCaches) {
  const std::string file = temp_.Join("plain");
  // The temporary stream closes at the end of this statement, so the file exists before the path
  // is used. A plain file where a parent folder is needed makes creating the cache folder fail.
  std::ofstream(file) << "not a folder";
  settings_.cache_settings.disk_path_mutable = file + "/mutable";
  // With no protected path set, the mutable path alone decides the outcome.
  settings_.cache_settings.disk_path_protected.reset();
  CatalogManager manager(settings_);
  EXPECT_EQ(manager.CreateCaches(), Error::kCacheIO);
  EXPECT_FALSE(manager.GetGeneralizedCache());
  EXPECT_FALSE(manager.GetCacheHelper());
  EXPECT_FALSE(manager.ClearCache());
  LogCapture log;
  EXPECT_EQ(manager.AddCatalogOnly(kCatalog, At(), 180).GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(log.Contains("Add catalog sync failed, cache missing"));

  // Once the path can be made, a later call opens the caches.
  std::filesystem::remove(file);
  // The failed attempt left nothing behind that blocks another one, so the same manager can be
  // used once the obstacle is gone.
  EXPECT_EQ(manager.CreateCaches(), Error::kNone);
  EXPECT_TRUE(manager.ClearCache());
  EXPECT_TRUE(manager.AddCatalogOnly(kCatalog, At(), 180).IsSuccessful());
}

// The cache helper's by-handle catalogs.
class CacheHelperByHandleTest : public CatalogManagerFixture {};

TEST_F(CacheHelperByHandleTest, CatalogsOfAManagersHandleReadTheProtectedCache) {
  auto manager = MakeManager();
  const CatalogHandle h = Add(*manager, kCatalog, 180);
  auto helper = manager->GetCacheHelper();
  AddCatalogSettings at170;
  // Differs from the 180 of the manager's catalog, so the checks below can tell which of the two
  // versions was used.
  at170.version = 170;
  {
    LogCapture log;
    EXPECT_FALSE(helper->CreateCatalog(*manager, h, at170));
    EXPECT_TRUE(log.Contains(std::string("[ERROR] CacheHelper - Lock is required for CreateCatalog, vkn='") +
                             kCatalog + "', version=170"));
  }

  // The helper's lock has to be held before catalogs are created through it. The identical call
  // without it was refused above.
  ASSERT_EQ(helper->Lock(), Error::kNone);
  const std::string record = R"({"version":42})";
  // The value 42 matches neither 170 nor 180, so reading it back proves that the answer came from
  // this record.
  ASSERT_TRUE(helper->Write(cache::KeyGenerator::CreateLatestVersionKey(kCatalog), Bytes(record)).IsSuccessful());
  // The name is taken from the catalog behind the handle, and the version from the settings.
  auto catalog = helper->CreateCatalog(*manager, h, at170);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->GetVkn().ToString(), kCatalog);
  EXPECT_EQ(catalog->GetVersion(), 170);
  // The first argument restricts the read to the cache, so the service cannot supply the answer.
  const auto latest = catalog->GetLatestVersionSync(true, std::nullopt);
  ASSERT_TRUE(latest.IsSuccessful());
  EXPECT_EQ(latest.GetResult(), 42);
  // Without a version of its own, the manager's catalog's stands.
  auto same_version = helper->CreateCatalog(*manager, h, AddCatalogSettings());
  ASSERT_TRUE(same_version);
  EXPECT_EQ(same_version->GetVersion(), 180);

  // The lock is held here, so the null result is due to the unknown handle alone.
  EXPECT_FALSE(helper->CreateCatalog(*manager, h + 1000, at170));
  // Both catalogs are given back while the lock is still held, and the lock goes last.
  helper->ReleaseCatalog(catalog);
  helper->ReleaseCatalog(same_version);
  helper->Release();
}

}  // namespace manager_registration_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
