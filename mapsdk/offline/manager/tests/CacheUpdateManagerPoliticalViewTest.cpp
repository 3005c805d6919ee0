/*
 * Checks how region bans are worked out from the political view and how changes to the linked
 * catalogs enter the journal. A ban is computed from the map packages held in the cache, so a
 * package must be cached before the view is applied. The tests keep two journals apart: the live
 * one, shared with the manager and reached through Read and Modify, and the stored one, which
 * changes only when a change asks for a store. A hooked cache helper lets one test alter the live
 * journal in the middle of a recomputation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace political_view_cases {

/// A cache helper that runs a hook (once) when its next Execute starts: a
/// test acts there while a political view is being computed.
class HookedCacheHelper : public CacheHelper {
 public:
  using CacheHelper::CacheHelper;

  // The hook is taken out of hook_ before it runs. It therefore fires once, and an Execute started
  // from inside the hook would not call it again. It runs ahead of the base Execute, so its
  // changes are in place before the given function sees the cache.
  void Execute(const CacheFunction& function) override {
    std::function<void()> hook = std::exchange(hook_, nullptr);
    if (hook) {
      hook();
    }
    CacheHelper::Execute(function);
  }

  // Replaces a hook that has not run yet. There is no lock, so set it before starting the call
  // that is meant to trigger it.
  void SetHook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  std::function<void()> hook_;
};

// Overrides the factory method so that the catalog manager works with a HookedCacheHelper; the
// test that installs a hook relies on this for its downcast.
class HookedCatalogManager : public CatalogManager {
 public:
  using CatalogManager::CatalogManager;

  std::shared_ptr<CacheHelper> CreateCacheHelper(std::shared_ptr<GeneralizedCache> cache,
                                                 const DataStoreServerSettings& settings) override {
    return std::make_shared<HookedCacheHelper>(std::move(cache), settings, 0);
  }
};

class CacheUpdateManagerPoliticalViewTest : public ManagerFixture {
 protected:
  // A journal region with one entry, for the master catalog. Tests that need a linked catalog's
  // entry add it themselves.
  static journal::RegionEntry MasterRegion(std::uint64_t id, RegionStatus status = RegionStatus::kInstalled) {
    journal::RegionEntry region;
    region.id = id;
    region.catalogs = {Entry(kCatalog, status)};
    return region;
  }

  /// Region id to its ban, in the journal.
  static std::map<std::uint64_t, bool> Bans(const journal::CommonJournal& journal) {
    std::map<std::uint64_t, bool> bans;
    for (const journal::RegionEntry& region : journal.regions) {
      bans[region.id] = region.banned;
    }
    return bans;
  }

  // Reads the bans in memory, not the stored ones. The map is built inside Read and returned by
  // value, so nothing refers to the journal afterwards.
  std::map<std::uint64_t, bool> LiveBans() {
    return manager_->GetJournal()->Read([](const journal::CommonJournal& journal) { return Bans(journal); });
  }
};

// The ban rule, without a political view and with view "X".
TEST_F(CacheUpdateManagerPoliticalViewTest, TheBanRule) {
  // The third field lists the views a region is limited to, the fourth the views it is hidden
  // from. A region is banned when the third list is not empty and lacks the current view, or when
  // the fourth contains it. Region 2 is limited to "X": banned without a view, allowed with "X".
  // Region 4 is hidden from "X": allowed without a view, banned with "X".
  Publish(service_, {{1, 0, {}, {}}, {2, 0, {"X"}, {}}, {3, 0, {"Y"}, {}}, {4, 0, {}, {"X"}}, {5, 0, {}, {"Y"}}});
  MakeCatalogs();
  CacheMapPackage(master_);
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog)};
  for (std::uint64_t id = 1; id <= 5; ++id) {
    journal.regions.push_back(MasterRegion(id));
  }
  struct Case {
    std::optional<std::string> view;
    std::map<std::uint64_t, bool> banned;
  };
  // Between the two rows only regions 2 and 4 change. Region 3 is limited to "Y" and stays banned,
  // while 5 is hidden only from "Y" and stays allowed.
  const Case cases[] = {
      {std::nullopt, {{1, false}, {2, true}, {3, true}, {4, false}, {5, false}}},
      {"X", {{1, false}, {2, false}, {3, true}, {4, true}, {5, false}}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.view.value_or("no view"));
    DataStoreServerSettings settings = settings_;
    settings.political_view_iso_id = entry.view;
    // ApplyPoliticalView writes the marks into the journal it is given, so each row starts from a
    // fresh copy and cannot inherit bans from the row before.
    journal::CommonJournal copy = journal;
    ASSERT_TRUE(CacheUpdateManager::ApplyPoliticalView(copy, *catalogs_->GetCacheHelper(), settings));
    EXPECT_EQ(Bans(copy), entry.banned);
  }
  // An empty journal needs no package.
  journal::CommonJournal empty;
  EXPECT_TRUE(CacheUpdateManager::ApplyPoliticalView(empty, *catalogs_->GetCacheHelper(), settings_));
}

// One catalog without a cached package: no mark changes, for any catalog.
TEST_F(CacheUpdateManagerPoliticalViewTest, AMissingPackageChangesNoMark) {
  Publish(service_, {{2, 0, {"X"}, {}}});
  MakeCatalogs();
  Link();
  // Only the master's package is cached; the linked catalog's is left out on purpose.
  CacheMapPackage(master_);
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog, {DependencyAt(kOther, 7)})};
  journal.regions = {MasterRegion(2)};
  // Region 2 now belongs to both catalogs, so the recomputation needs both packages.
  journal.regions[0].catalogs.push_back(Entry(kOther, RegionStatus::kInstalled));
  WriteJournal(journal);
  MakeUpdateManager();
  // Initialize still succeeds: a view that cannot be updated is logged and does not stop the
  // manager from starting.
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  EXPECT_TRUE(logs_.Contains(std::string("UpdatePoliticalView: failed to retrieve offline map package, catalog='") +
                             kOther + "', version=7"));
  EXPECT_TRUE(logs_.Contains("Initialize: failed to update political view"));
  EXPECT_FALSE(manager_->UpdatePoliticalView());
  // The master's package alone would be enough to ban region 2, as it does for region 6 in the
  // next test. The mark stays false because the update is all or nothing.
  EXPECT_EQ(LiveBans(), (std::map<std::uint64_t, bool>{{2, false}}));
  const auto installed = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(installed.IsSuccessful());
  EXPECT_EQ(installed.GetResult().size(), 1U);
}

// A job installs region 5 while the view is being recomputed: the region
// stays installed, in memory and in the next stored journal.
TEST_F(CacheUpdateManagerPoliticalViewTest, AJobsChangeDuringTheRecomputationIsKept) {
  Publish(service_, {{5, 0, {}, {}}, {6, 0, {"X"}, {}}});
  // Built by hand in place of MakeCatalogs, because the hooked manager has to create the cache
  // helper. The caches are created before the catalog is added.
  catalogs_ = std::make_unique<HookedCatalogManager>(settings_);
  ASSERT_EQ(catalogs_->CreateCaches(), Error::kNone);
  master_ = Add(*catalogs_, kCatalog, 7);
  CacheMapPackage(master_);
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog)};
  journal.regions = {MasterRegion(5, RegionStatus::kPending), MasterRegion(6)};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);

  // The same journal object the manager uses, so a change made through it is what a job's change
  // would look like to the manager.
  const std::shared_ptr<MapRegionsCommonJournal> live = manager_->GetJournal();
  // The unchecked cast holds because catalogs_ is a HookedCatalogManager here, whose factory makes
  // this type.
  auto* helper = static_cast<HookedCacheHelper*>(catalogs_->GetCacheHelper().get());
  // Set only after Initialize, which updates the view as well and would use up the one-time hook.
  helper->SetHook([&live] {
    // Returning false keeps the change in memory without storing it; the later Modify that returns
    // true is what writes it out.
    live->Modify([](journal::CommonJournal& changed) {
      changed.FindRegion(5)->FindEntry(kCatalog)->status = RegionStatus::kInstalled;
      return false;
    });
  });
  // The hook turns region 5 from pending to installed during this call. Writing back a whole
  // journal copied before the hook ran would make it pending again; only the ban marks may be
  // carried over.
  ASSERT_TRUE(manager_->UpdatePoliticalView());

  const auto installed = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(installed.IsSuccessful());
  ASSERT_EQ(installed.GetResult().size(), 1U);  // 6 is banned
  EXPECT_EQ(installed.GetResult()[0].id, 5U);
  EXPECT_EQ(installed.GetResult()[0].status, RegionStatus::kInstalled);
  // The next store of the journal carries it.
  WriteLocked([&live](auto&) { EXPECT_EQ(live->Modify([](journal::CommonJournal&) { return true; }), Error::kNone); });
  EXPECT_EQ(StoredJournal().FindRegion(5)->FindEntry(kCatalog)->status, RegionStatus::kInstalled);
}

TEST_F(CacheUpdateManagerPoliticalViewTest, NewLinkedCatalogsGetPendingEntriesOnTheMastersRegions) {
  MakeCatalogs(false);
  journal::CommonJournal journal;
  journal.catalogs = {CatalogAt7(kCatalog)};
  // Both regions start with an entry for the master alone, and the master has no dependencies yet.
  journal.regions = {MasterRegion(7), MasterRegion(9)};
  WriteJournal(journal);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);

  auto package = std::make_shared<MapRegionsHelper::Configuration>();
  for (const std::uint64_t id : {7, 9}) {
    package->add_regions()->set_id(id);
  }
  // The list holds the master itself, with empty data, as well as the linked catalog, whose
  // package offers regions 7 and 9.
  const std::vector<CatalogMapRegionsData> links = {
      {kCatalog, 7, {}},
      {kOther, 7, {package, nullptr}},
  };
  EXPECT_EQ(manager_->OnLinkedCatalogsChanged(kCatalog, links), Error::kNone);
  EXPECT_TRUE(logs_.Contains(std::string("UpdateRegionStatuses: adding new regions due to new linked catalogs "
                                         "configuration, master_catalog=") +
                             kCatalog + ", linked_catalog=" + kOther + ", regions=7, 9"));
  // A full copy, taken by value: the entry pointers below point into it, and it is compared with
  // the live journal at the end.
  const journal::CommonJournal changed =
      manager_->GetJournal()->Read([](const journal::CommonJournal& current) { return current; });
  for (const std::uint64_t id : {7, 9}) {
    SCOPED_TRACE(id);
    // FindRegion is used unchecked because both regions were in the written journal. The entry for
    // kOther is what the call had to add, so it is checked for null first.
    const journal::RegionCatalogEntry* entry = changed.FindRegion(id)->FindEntry(kOther);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->status, RegionStatus::kPending);
    EXPECT_EQ(entry->layer_groups, (std::vector<std::string>{"A"}));
  }
  const auto linked = manager_->GetLinkedCatalogs();
  ASSERT_TRUE(linked.IsSuccessful());
  // The journal was written without dependencies, so this link can only come from
  // OnLinkedCatalogsChanged.
  ASSERT_EQ(linked.GetResult().size(), 1U);
  EXPECT_EQ(linked.GetResult()[0].linked_catalog_vkn, kOther);
  // Nothing is stored for it.
  EXPECT_TRUE(StoredJournal().catalogs[0].dependencies.empty());

  // The same list again finds nothing new.
  const int lines = static_cast<int>(logs_.Lines().size());
  EXPECT_EQ(manager_->OnLinkedCatalogsChanged(kCatalog, links), Error::kNone);
  // Starting at the saved line count leaves out the message logged by the first call.
  EXPECT_EQ(LineIndex("UpdateRegionStatuses:", lines), -1);
  // Comparing whole journals also catches a repeated entry or dependency, which the missing log
  // line alone would not show.
  EXPECT_EQ(manager_->GetJournal()->Read([](const journal::CommonJournal& current) { return current; }), changed);
}

}  // namespace political_view_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
