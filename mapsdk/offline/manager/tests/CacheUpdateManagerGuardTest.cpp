/*
 * Checks when the cache update manager refuses an operation and how the refusal reaches the
 * caller. A table takes four start-up states through the same steps: prepare the folders, make the
 * catalog manager, write a backup if the row wants one, initialize, then ask the guard about one
 * operation bit at a time. The other two tests call the operations themselves, before and after
 * initialization, with a manual task pool that shows whether work was queued.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace guard_cases {

using CacheUpdateManagerGuardTest = ManagerFixture;

// With kNew the manager is never initialized; the other states differ in what lies on disk when
// Initialize runs.
enum class Start { kNew, kCorrupted, kBackupWithUpdate, kBackupWithoutUpdate };

struct GuardCase {
  const char* name;
  Start start;
  // What Initialize must answer; the kNew row does not call it, so its value there is not
  // compared.
  Error initialize;
  /// The bits refused, and with which error; every other bit passes.
  std::uint32_t refused;
  Error refusal;
  // Each row expects a different text, because logs_ keeps the lines of earlier rows and an equal
  // text could match one of those.
  const char* line;
};

// 1 + 2 + 4 + ... + 128 = 255, the eight bits the loop below walks through. A wider set of
// operations needs both this mask and the loop's bound changed.
constexpr std::uint32_t kEveryBit = 255;

// One table over the guard of the eight operations in each start-up state.
TEST_F(CacheUpdateManagerGuardTest, EachStartStateRefusesItsOperations) {
  const GuardCase cases[] = {
      {"new", Start::kNew, Error::kNone, kEveryBit, Error::kPreconditionFailed,
       "GetMapRegions: not initialized, aborting operation"},
      {"corrupted", Start::kCorrupted, Error::kProtectedCacheCorrupted, kEveryBit, Error::kProtectedCacheCorrupted,
       "GetPendingUpdateParameters: protected cache is corrupted, aborting operation"},
      {"backup with update", Start::kBackupWithUpdate, Error::kPendingUpdate, 2, Error::kPendingUpdate,
       "PrefetchMapRegions: pending update detected, aborting operation"},
      {"backup without update", Start::kBackupWithoutUpdate, Error::kPendingUpdate, 2 | 32, Error::kPendingUpdate,
       "RemoveMapRegions: pending update detected, aborting operation"},
  };
  for (const GuardCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Declared inside the loop, so each row starts from new folders and no cache or marker is
    // carried into the next one.
    test::TempDirectory folder;
    settings_.cache_settings.disk_path_mutable = folder.Join("mutable");
    settings_.cache_settings.disk_path_protected = folder.Join("protected");
    if (entry.start == Start::kCorrupted) {
      // A protected folder with content and an interrupted repair's marker.
      cache::GeneralizedCacheSettings protected_settings;
      // The protected folder is opened as the writer's mutable path, since the writer has to put
      // content into it.
      protected_settings.disk_path_mutable = settings_.cache_settings.disk_path_protected;
      {
        // The inner scope destroys the writer before the marker is made and before the catalog
        // manager opens the same folder.
        GeneralizedCache writer(protected_settings);
        ASSERT_EQ(writer.Open(), Error::kNone);
        ASSERT_TRUE(writer.Put("k", Bytes("v"), cache::KeyValueCache::kDefaultExpiry));
      }
      ASSERT_TRUE(RepairLock::Create(*settings_.cache_settings.disk_path_protected));
      // The manager is kept although CreateCaches fails: the guard has to answer over exactly this
      // state.
      catalogs_ = std::make_unique<CatalogManager>(settings_);
      EXPECT_EQ(catalogs_->CreateCaches(), Error::kProtectedCacheCorrupted);
    } else {
      catalogs_ = MakeManager();
    }
    if (entry.start == Start::kBackupWithUpdate || entry.start == Start::kBackupWithoutUpdate) {
      journal::JournalBackup backup;
      backup.journal.catalogs = {CatalogAt7(kCatalog)};
      if (entry.start == Start::kBackupWithUpdate) {
        // Without this assignment the backup carries a journal but no update record, which is the
        // case that also refuses bit 32.
        backup.update = journal::UpdateRecord{kCatalog, 7, 8, {"A"}, CommitPolicy::kOnComplete};
      }
      WriteBackup(backup);
    }
    MakeUpdateManager();
    if (entry.start != Start::kNew) {
      EXPECT_EQ(manager_->Initialize(), entry.initialize);
    }
    // Both backup rows count as initialized even though Initialize answered kPendingUpdate, so
    // that error alone does not mean the manager is unusable.
    EXPECT_EQ(manager_->IsInitialized(), entry.start == Start::kBackupWithUpdate ||
                                             entry.start == Start::kBackupWithoutUpdate);
    for (std::uint32_t bit = 1; bit <= 128; bit <<= 1) {
      const auto operation = static_cast<CacheUpdateOperation>(bit);
      SCOPED_TRACE(CacheUpdateOperationName(operation));
      const std::optional<Error> answer = manager_->CheckPrecondition(operation);
      // With refused = 2 | 32 = 34, bit 32 gives 34 & 32 = 32 and must be refused, while bit 4
      // gives 0 and must pass.
      if ((entry.refused & bit) != 0) {
        EXPECT_EQ(answer, std::optional<Error>(entry.refusal));
      } else {
        EXPECT_EQ(answer, std::nullopt);
      }
    }
    EXPECT_TRUE(logs_.Contains(entry.line));
    manager_->CancelAll();
    // The update manager goes before the catalog manager it was made over, and both go before the
    // row's folder is removed.
    manager_.reset();
    catalogs_.reset();
  }
  EXPECT_TRUE(logs_.Contains("Initialize: protected cache is corrupted, aborting initialization"));
  EXPECT_TRUE(logs_.Contains("Initialize: journal backup detected"));
}

// The operations themselves answer the guard's refusal, only in their
// return value.
TEST_F(CacheUpdateManagerGuardTest, RefusalsComeOnlyInTheReturnValue) {
  MakeCatalogs();
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeUpdateManager(pool);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> regions;
  const auto token = manager_->GetMapRegions(master_, regions.Callback());
  EXPECT_FALSE(token.IsSuccessful());
  EXPECT_EQ(token.GetError(), Error::kPreconditionFailed);
  Answers<AbstractCacheUpdateManager::EstimatedUpdateSizeResponse> estimate;
  EXPECT_EQ(manager_->GetEstimatedUpdateSize(master_, {}, estimate.Callback()).GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(manager_->GetLinkedCatalogs().GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(manager_->GetPendingUpdateParameters().GetError(), Error::kPreconditionFailed);
  // Draining the pool first gives a wrongly queued task the chance to call back before the
  // callbacks are counted.
  EXPECT_EQ(pool->RunAll(), 0U);
  EXPECT_EQ(regions.Count(), 0U);
  EXPECT_EQ(estimate.Count(), 0U);
  // The operations without a guard need the journal too.
  EXPECT_FALSE(manager_->UpdatePoliticalView());
  EXPECT_EQ(manager_->OnLinkedCatalogsChanged(kCatalog, {}), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("OnLinkedCatalogsChanged: not initialized, aborting operation"));
  // Without a cache helper the protected version is not read at all.
  const auto version = manager_->GetAvailableProtectedVersion(kCatalog);
  EXPECT_EQ(version.GetError(), Error::kPreconditionFailed);
  EXPECT_EQ(version.GetResult(), 0);
}

// Once initialized, an empty callback is refused before any work starts.
TEST_F(CacheUpdateManagerGuardTest, AnEmptyMapRegionsCallbackIsRefused) {
  MakeCatalogs();
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // Counted after Initialize, so that requests made by the initialization are not held against the
  // refused call.
  const std::size_t requests = service_.Requests().size();
  EXPECT_EQ(manager_->GetMapRegions(master_, nullptr).GetError(), Error::kInvalidArgument);
  EXPECT_EQ(pool->RunAll(), 0U);
  EXPECT_EQ(service_.Requests().size(), requests);
}

}  // namespace guard_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
