/*
 * Runs removals of map regions through the manager and checks the answer, the job state, the
 * stored journal and the update backup. Start publishes the regions, fills the caches and
 * initializes the manager, and Remove turns the asynchronous call into a blocking one. A refusal
 * is told by the returned token, while the outcome of an accepted removal comes through the
 * callback, so the tests look at both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/ProtectedStoreReader.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace removal_cases {

using RemoveResponse = AbstractCacheUpdateManager::RemoveMapRegionsResponse;

/// Both catalogs added at 7; the master has installed regions 1 and 2.
class CacheUpdateManagerRemovalTest : public ManagerFixture {
 protected:
  static journal::CommonJournal TwoRegions() {
    journal::CommonJournal stored;
    stored.catalogs.push_back(CatalogAt7(kCatalog));
    for (const std::uint64_t id : {1, 2}) {
      journal::RegionEntry region;
      region.id = id;
      region.catalogs.push_back(Entry(kCatalog, RegionStatus::kInstalled));
      stored.regions.push_back(region);
    }
    return stored;
  }

  // The journal part is the same for any vkn. Passing kOther therefore changes only the catalog
  // that the update record names, not the regions in the backup.
  static journal::JournalBackup BackupOfUpdate(const std::string& vkn) {
    return {TwoRegions(), {vkn, 7, 8, {"A"}, CommitPolicy::kOnComplete}};
  }

  // The caches must exist before the journal, indexes and backup are written, and Initialize comes
  // last so that it sees them all. With a backup the expected result is kPendingUpdate. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Start(const journal::JournalBackup* backup, Error initialized) {
    Publish(service_, {{1, 0, {}, {}}, {2, 1, {}, {}}});
    MakeCatalogs();
    WriteJournal(TwoRegions());
    CacheIndexes();
    if (backup) {
      WriteBackup(*backup);
    }
    MakeUpdateManager();
    ASSERT_EQ(manager_->Initialize(), initialized);
  }

  /// Stores the master's bundle index of group "A" in the protected cache,
  /// as a prefetch does; a removal reads it from there.
  void CacheIndexes() {
    const std::shared_ptr<CacheHelper> helper = catalogs_->GetCacheHelper();
    ASSERT_EQ(helper->Lock(), Error::kNone);
    CatalogSettings settings;
    // Version 7 is the version of the journal's catalog entry, so the index is stored for the
    // version that a removal works on.
    settings.version = 7;
    NonOwningPtr<UlvoCatalog> catalog = helper->CreateCatalog(kCatalog, settings);
    ASSERT_TRUE(catalog);
    Answers<UlvoCatalog::IndexesResponse> indexes;
    catalog->GetIndexes({"A"}, client::OnlineIfNotFound, {}, indexes.Callback());
    // Waiting here keeps the catalog and the lock held until the request has been answered; only
    // then are they given back, the catalog first.
    EXPECT_TRUE(indexes.Wait().IsSuccessful()) << Warnings();
    helper->ReleaseCatalog(catalog);
    helper->Release();
  }

  /// The captured warning and error lines, to explain a failed answer.
  std::string Warnings() const {
    std::string text;
    for (const std::string& line : logs_.Lines()) {
      if (line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) {
        text += line + "\n";
      }
    }
    return text;
  }

  // A successful token means only that the removal was accepted. The job can still fail, so
  // callers must check the returned answer. The token is checked with EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  RemoveResponse Remove(std::vector<std::uint64_t> ids) {
    Answers<RemoveResponse> answers;
    const auto token = manager_->RemoveMapRegions(master_, std::move(ids), answers.Callback());
    EXPECT_TRUE(token.IsSuccessful()) << ErrorToString(token.GetError());
    return answers.Wait();
  }

  // Bound to the fixture's own folder. A test that moves the caches elsewhere needs a reader of
  // its own.
  test::ProtectedStoreReader reader_{temp_.Join("protected")};
};

TEST_F(CacheUpdateManagerRemovalTest, ARefusedRemovalAnswersOnlyInTheReturnValue) {
  Start(nullptr, Error::kNone);
  MapRegionsPrefetchRequest request;
  request.region_ids = {1};
  request.layer_groups = {"A"};
  // The prefetch job occupies the master for as long as it is registered, which is what makes the
  // removal below a parallel request.
  const auto prefetch = manager_->GetJobs()->CreatePrefetchJob(master_, request);
  ASSERT_TRUE(prefetch);
  bool called = false;
  const auto token = manager_->RemoveMapRegions(master_, {1, 2, 3}, [&called](RemoveResponse) { called = true; });
  EXPECT_FALSE(token.IsSuccessful());
  EXPECT_EQ(token.GetError(), Error::kParallelRequest);
  EXPECT_TRUE(HasLineMatching(
      "RemoveMapRegions: parallel request running, aborting, catalog_handle=\\d+, regions=\\[1, 2, 3\\]$"));
  // Cancelling gives a wrongly kept callback the chance to run before the flag is checked.
  manager_->CancelAll();
  EXPECT_FALSE(called);
}

TEST_F(CacheUpdateManagerRemovalTest, AfterCancelAllTheCallbackIsCancelledBeforeTheCallReturns) {
  Start(nullptr, Error::kNone);
  manager_->CancelAll();
  std::vector<RemoveResponse> answers;
  const auto token =
      manager_->RemoveMapRegions(master_, {1}, [&answers](RemoveResponse response) { answers.push_back(response); });
  EXPECT_TRUE(token.IsSuccessful());
  // There is no wait before this check, so the callback must have run inside the call itself.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetError(), Error::kRequestCancelled);
  // The admission went with the completion.
  const std::optional<CatalogJobState> state = manager_->GetJobs()->FindJobState(master_);
  // The master still has a state entry; only its active job is reset to kNone.
  ASSERT_TRUE(state);
  EXPECT_EQ(state->active_type, ActiveJobType::kNone);
}

// An empty `removed` asks for every region of the catalog. A null `line` means that no
// RemoveJournalBackup line may be logged at all.
struct BackupCase {
  const char* name;
  std::vector<std::uint64_t> removed;
  const char* updated_catalog;
  bool backup_kept;
  const char* line;
};

// The backup of an update goes with the catalog's last region, and the
// pending-update status with it; a backup of another catalog's update stays.
TEST_F(CacheUpdateManagerRemovalTest, TheLastRegionTakesTheUpdateBackupOfItsCatalog) {
  const BackupCase cases[] = {
      {"last region", {}, kCatalog, false,
       "RemoveJournalBackup: journal backup was successfully removed, catalog_handle=\\d+$"},
      {"another catalog's update", {}, kOther, true,
       "RemoveJournalBackup: skipping removal of journal backup - there is still some data related to updated "
       "catalog left, catalog_handle=\\d+$"},
      {"regions left", {2}, kCatalog, true, nullptr},
  };
  for (const BackupCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    test::TempDirectory folder;
    settings_.cache_settings.disk_path_mutable = folder.Join("mutable");
    settings_.cache_settings.disk_path_protected = folder.Join("protected");
    const journal::JournalBackup backup = BackupOfUpdate(entry.updated_catalog);
    Start(&backup, Error::kPendingUpdate);
    // The log is shared by all rows. Searching from this mark keeps the removal line of the first
    // row from counting for the later ones.
    const std::size_t mark = logs_.Lines().size();

    // With {2} region 1 stays installed, so the catalog still has data and its backup must stay
    // too.
    const RemoveResponse answer = Remove(entry.removed);
    ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError()) << "\n" << Warnings();
    const test::ProtectedStoreReader reader(folder.Join("protected"));
    EXPECT_EQ(reader.HasBackup(), entry.backup_kept);
    const std::vector<std::string> lines = logs_.Lines();
    const std::regex pattern(entry.line ? entry.line : "RemoveJournalBackup");
    const bool logged = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                                    [&pattern](const std::string& line) { return std::regex_search(line, pattern); });
    EXPECT_EQ(logged, entry.line != nullptr);
    // The pending status is checked on the running manager, so it must follow the backup without
    // another Initialize.
    EXPECT_EQ(manager_->GetInitStatus().error, entry.backup_kept ? Error::kPendingUpdate : Error::kNone);
    manager_->CancelAll();
    // The manager works on the catalog manager it was built with, so it goes first, and both go
    // before the row's folder leaves scope.
    manager_.reset();
    catalogs_.reset();
  }
}

// The virtual regions of a removal are forgotten also when it fails.
TEST_F(CacheUpdateManagerRemovalTest, VirtualRegionsAreForgottenWhenTheJobFails) {
  Start(nullptr, Error::kNone);
  const std::optional<std::uint64_t> created =
      manager_->GetVirtualRegions()->CreateVirtualRegion({geo::TileKey(0, 0, 4).ToQuadKey64()});
  ASSERT_TRUE(created);
  const std::uint64_t virtual_id = *created;
  const RemoveResponse answer = Remove({virtual_id});
  EXPECT_FALSE(answer.IsSuccessful());
  // This is checked right after the answer, so the tiles must be forgotten by the time the
  // callback runs.
  EXPECT_TRUE(manager_->GetVirtualRegions()->GetVirtualRegionTiles(virtual_id).empty());
  // The failed removal must leave both installed regions in the stored journal.
  EXPECT_EQ(reader_.ReadJournal().GetResult(), TwoRegions());
}

}  // namespace removal_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
