/*
 * Runs GetMapRegions and GetLinkedCatalogs of a real manager against loopback data services, and
 * tells cached answers from downloaded ones by counting the requests the services received. A call
 * can fail in two places: in the token it returns, or in the response its callback gets later, and
 * the tests check which one was used. Setup order matters: data is published and catalogs are made
 * first, a journal, where a test needs one, is written next, and only then is the manager made and
 * initialized.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mapsdk/offline/manager/tests/ManagerFixture.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace map_regions_cases {

class CacheUpdateManagerMapRegionsTest : public ManagerFixture {
 protected:
  // Counts requests for the package blob alone, so other traffic to the service does not matter. A
  // count that stays at 1 over several calls shows that the later ones took this catalog's package
  // from the cache.
  static std::size_t PackageRequests(test::LoopbackDataService& service) {
    std::size_t count = 0;
    for (const auto& request : service.Requests()) {
      count += request.path == "/blob/v1/layers/configuration/data/hm" ? 1 : 0;
    }
    return count;
  }

  // Turns both failure paths into one response. A call refused through its token returns that
  // error at once, without waiting, because a refused call never reaches its callback
  // (ALinkedCatalogIsNoMaster checks this) and Wait would have nothing to wait for.
  AbstractCacheUpdateManager::MapRegionsResponse GetMapRegions(CatalogHandle handle) {
    Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
    const auto token = manager_->GetMapRegions(handle, answers.Callback());
    EXPECT_TRUE(token.IsSuccessful()) << ErrorToString(token.GetError());
    // EXPECT_TRUE records a failure but does not leave the function, so the early return has to be
    // written out.
    if (!token.IsSuccessful()) {
      return token.GetError();
    }
    return answers.Wait();
  }

  /// The parent id that the merged answer gives region `id`; -1 when absent.
  static std::int64_t ParentOf(const MapRegionsResult& result, std::uint64_t id) {
    // Takes the first record with the id. The signed return type keeps "absent" (-1) apart from
    // parent 0, which is a real value in these tests.
    for (const auto& region : result.map_packages->regions()) {
      if (region.id() == id) {
        return static_cast<std::int64_t>(region.parent_id());
      }
    }
    return -1;
  }
};

TEST_F(CacheUpdateManagerMapRegionsTest, TheSecondCallIsAnsweredFromTheCache) {
  Publish(service_, {{1, 0, {}, {}}, {2, 1, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  const auto first = GetMapRegions(master_);
  ASSERT_TRUE(first.IsSuccessful()) << ErrorToString(first.GetError());
  EXPECT_EQ(first.GetResult().map_packages->regions_size(), 2);
  EXPECT_EQ(PackageRequests(service_), 1U);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: start download, catalog_handle="));

  // The total over all paths is taken after the first answer, so the second call may send no
  // request of any kind, not just no package request.
  const std::size_t requests = service_.Requests().size();
  const auto second = GetMapRegions(master_);
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(second.GetResult().map_packages, first.GetResult().map_packages);
  EXPECT_EQ(second.GetResult().region_sizes, first.GetResult().region_sizes);
  EXPECT_EQ(service_.Requests().size(), requests);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: call user callback with a cached result, catalog_handle="));

  // Released, the catalog's data goes from the cache.
  manager_->ReleaseCatalog(master_);
  // "regions erased true" shows that an entry was cached for this handle; "active jobs erased
  // false" fits, since both calls were answered before the release.
  EXPECT_TRUE(logs_.Contains("Catalog released, regions erased true, active jobs erased false, catalog_handle=" +
                             std::to_string(master_)));
}

TEST_F(CacheUpdateManagerMapRegionsTest, ALinkedCatalogIsNoMaster) {
  Publish(service_, {{1, 0, {}, {}}});
  Publish(other_, {{1, 0, {}, {}}});
  MakeCatalogs();
  Link();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // One collector serves both refused calls. Its count of 0 at the end shows that the errors came
  // back in the return values alone.
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
  EXPECT_EQ(manager_->GetMapRegions(other_handle_, answers.Callback()).GetError(), Error::kBadRequest);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: catalog is not master, catalog_handle=" + std::to_string(other_handle_)));
  EXPECT_EQ(manager_->GetMapRegions(99, answers.Callback()).GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: handle is not valid, catalog_handle=99"));
  EXPECT_EQ(answers.Count(), 0U);
}

// The master's region records win the merge, whether the master came from
// the cache or from the download: both catalogs list region 1, with other
// parents.
TEST_F(CacheUpdateManagerMapRegionsTest, TheMasterComesFirstInEveryMerge) {
  // Region 1 has parent 0 in the master and parent 3 in the linked catalog, so its parent in the
  // answer tells whose record won. The four published records hold three different ids, hence the
  // three merged regions expected below.
  Publish(service_, {{1, 0, {}, {}}, {2, 1, {}, {}}});
  Publish(other_, {{3, 0, {}, {}}, {1, 3, {}, {}}});
  MakeCatalogs();
  // The journal names the linked catalog's version.
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog, {DependencyAt(kOther, 7)})};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);

  // Made before Link, so that only the master's package gets cached. Without this call the next
  // one would download both packages, and the mix of a cached master with a downloaded link would
  // go untested.
  const auto master_only = GetMapRegions(master_);  // caches the master
  ASSERT_TRUE(master_only.IsSuccessful());
  Link();
  const auto downloaded = GetMapRegions(master_);  // master cached, link downloaded
  ASSERT_TRUE(downloaded.IsSuccessful()) << ErrorToString(downloaded.GetError());
  // Still 1 after two calls: the second took the master from the cache and fetched only the linked
  // package.
  EXPECT_EQ(PackageRequests(service_), 1U);
  EXPECT_EQ(PackageRequests(other_), 1U);
  EXPECT_EQ(downloaded.GetResult().map_packages->regions_size(), 3);
  // Parent 3 here would mean that the freshly downloaded linked package was merged ahead of the
  // cached master.
  EXPECT_EQ(ParentOf(downloaded.GetResult(), 1), 0);
  const auto cached = GetMapRegions(master_);  // both cached
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(ParentOf(cached.GetResult(), 1), 0);
  // Region 1 is in both catalogs: its sizes are added up.
  const auto& sizes = *cached.GetResult().region_sizes;
  ASSERT_EQ(sizes.count(1), 1U);
  ASSERT_EQ(sizes.count(3), 1U);
}

TEST_F(CacheUpdateManagerMapRegionsTest, TheLinkedVersionComesFromTheJournal) {
  Publish(service_, {{1, 0, {}, {}}});
  Publish(other_, {{1, 0, {}, {}}});
  MakeCatalogs();
  Link();
  // Version 9 of the linked catalog is not added, although 7 is.
  journal::CommonJournal journal;
  // The version must match a catalog that was added. The journal asks for 9, so the lookup of the
  // linked handle fails, and the call is refused in its return value before any callback is due.
  journal.catalogs = {CatalogAt7(kCatalog, {DependencyAt(kOther, 9)})};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
  EXPECT_EQ(manager_->GetMapRegions(master_, answers.Callback()).GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("GetMapRegions: unable to retrieve catalog handles for linked catalogs, catalog_handle=" +
                             std::to_string(master_)));
  // No package was fetched from the linked service, so version 7 was not used in place of the
  // missing 9.
  EXPECT_EQ(PackageRequests(other_), 0U);
}

// Every dependency of every journal catalog is listed, repeats included.
TEST_F(CacheUpdateManagerMapRegionsTest, LinkedCatalogsListEveryDependency) {
  MakeCatalogs(false);
  journal::CommonJournal journal;
  // CatalogAt7 builds an entry for version 7; the next line turns it into a second, older entry of
  // the same catalog.
  journal::CatalogEntry older = CatalogAt7(kCatalog, {DependencyAt(kOther, 6)});
  older.version = 6;
  journal.catalogs = {CatalogAt7(kCatalog, {DependencyAt(kOther, 7)}), older, CatalogAt7(kOther)};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  const auto links = manager_->GetLinkedCatalogs();
  ASSERT_TRUE(links.IsSuccessful());
  // One dependency from kCatalog at 7, one from kCatalog at 6 and none from kOther make 1 + 1 + 0
  // = 2 links. Both name the same pair of catalogs and are not folded into one.
  ASSERT_EQ(links.GetResult().size(), 2U);
  for (const CatalogLink& link : links.GetResult()) {
    EXPECT_EQ(link.master_catalog_vkn, kCatalog);
    EXPECT_EQ(link.linked_catalog_vkn, kOther);
    EXPECT_EQ(link.type, CatalogLinkInternalType::kIndirect);
  }
}

}  // namespace map_regions_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
