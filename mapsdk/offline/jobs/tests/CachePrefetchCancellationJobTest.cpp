/*
 * Checks that undoing a cancelled prefetch takes away what that prefetch added and nothing that
 * was installed before it. The fixture runs two real prefetches, cancels the second after its end,
 * and hands its region ids to a CachePrefetchCancellationJob, which gets the slices from the
 * cancelled job itself. Wrappers around the cache helper and the journal refuse a lock, a catalog
 * or a store on demand and count releases. The tests then compare the journal's installed regions
 * with the bundles really cached, for the base and the linked catalog.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapsdk/offline/jobs/CachePrefetchCancellationJob.h"
#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace prefetch_undo_cases {

using namespace prefetch_job_test;

/// Forwards to the fixture's cache helper; refuses the lock, or the catalog
/// object of one handle, on demand.
class RefusingCacheHelper : public AbstractCacheHelper {
 public:
  explicit RefusingCacheHelper(std::shared_ptr<CacheHelper> inner) : inner_(std::move(inner)) {}

  cache::SharedBytes Get(const std::string& key) override { return inner_->Get(key); }
  ReadResponse Read(const std::string& key) override { return inner_->Read(key); }
  bool Put(const std::string& key, cache::SharedBytes value) override { return inner_->Put(key, std::move(value)); }
  OperationOutcome Write(const std::string& key, cache::SharedBytes value) override {
    return inner_->Write(key, std::move(value));
  }
  bool Remove(const std::string& key) override { return inner_->Remove(key); }
  OperationOutcome Delete(const std::string& key) override { return inner_->Delete(key); }
  bool Contains(const std::string& key) override { return inner_->Contains(key); }
  void Execute(const CacheFunction& function) override { inner_->Execute(function); }
  GeneralizedCache* GetCache() override { return inner_->GetCache(); }
  bool IsLocked() override { return inner_->IsLocked(); }
  // A refusal never reaches the inner helper, so its lock state stays as it was and a Release
  // after it would have nothing to give back.
  Error Lock() override { return lock_error != Error::kNone ? lock_error : inner_->Lock(); }
  void Release() override {
    ++releases;
    inner_->Release();
  }
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, std::int64_t version) override {
    return inner_->CreateCatalog(vkn, version);
  }
  // The one overload that refuses, with an empty pointer in place of a catalog; the two that take
  // a vkn always forward.
  NonOwningPtr<UlvoCatalog> CreateCatalog(CatalogManager& catalog_manager, CatalogHandle catalog_handle,
                                          const CatalogSettings& settings) override {
    if (refused_handle && *refused_handle == catalog_handle) {
      return {};
    }
    return inner_->CreateCatalog(catalog_manager, catalog_handle, settings);
  }
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, const CatalogSettings& settings) override {
    return inner_->CreateCatalog(vkn, settings);
  }
  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override {
    ++catalog_releases;
    inner_->ReleaseCatalog(catalog);
  }
  void SetOnline(bool online) override { inner_->SetOnline(online); }
  Error ClearProtectedCache() override { return inner_->ClearProtectedCache(); }
  void Optimize() override { inner_->Optimize(); }
  std::uint64_t GetSize(cache::CacheType kind) override { return inner_->GetSize(kind); }
  std::shared_ptr<GeneralizedCache> CreateGeneralizedCache(cache::GeneralizedCacheSettings settings) override {
    return inner_->CreateGeneralizedCache(std::move(settings));
  }

  Error lock_error = Error::kNone;
  std::optional<CatalogHandle> refused_handle;
  int releases = 0;
  int catalog_releases = 0;

 private:
  std::shared_ptr<CacheHelper> inner_;
};

/// Refuses to store the journal on demand.
class RefusingJournal : public MapRegionsCommonJournal {
 public:
  using MapRegionsCommonJournal::MapRegionsCommonJournal;

  // A refused store leaves the journal as last written, since the base class is not called. The
  // flag is atomic, so it may be set while another thread stores.
  Error PutJournal(const journal::CommonJournal& journal) override {
    return refuse ? Error::kUnknown : MapRegionsCommonJournal::PutJournal(journal);
  }

  std::atomic<bool> refuse{false};
};

/// Leaf 2 installed for both catalogs by a first prefetch; then a prefetch
/// of leaves 2 and 3 (completing their parent 1) that ran to its end and
/// was cancelled afterwards, as if the cancel had come at its last moment.
class CachePrefetchCancellationJobTest : public PrefetchJobFixture {
 protected:
  // The order matters. journal_ is replaced before the first Prefetch, which hands it to its job;
  // leaf 2 goes in alone so that it counts as installed before; and Cancel comes once the second
  // job has answered, so all its data is there to undo. Both prefetches use helper_, so the
  // counters in refusing_ start at 0 for the undo.
  CachePrefetchCancellationJobTest() {
    refusing_journal_ = std::make_shared<RefusingJournal>(*manager_, *helper_);
    journal_ = refusing_journal_;
    Prefetch({2});
    cancelled_ = Prefetch({2, 3});
    cancelled_->Cancel(0);
    refusing_ = std::make_shared<RefusingCacheHelper>(helper_);
  }

  // Waits for the answer, so the regions are installed when it returns. It returns a value, so it
  // can only use EXPECT: after a failed prefetch the test still goes on.
  std::shared_ptr<CachePrefetchJob> Prefetch(std::vector<std::uint64_t> regions) {
    auto job = MakeJob(Request(std::move(regions)));
    JobAnswers answers;
    job->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
    EXPECT_TRUE(answers.Wait().IsSuccessful());
    return job;
  }

  bool Undo(CachePrefetchCancellationJob& undo) { return undo.Run(cancelled_->GetRegionIds(), {"A"}, refusing_); }

  /// Whether each bundle of `tiles` is cached for the catalog.
  std::vector<bool> Cached(CatalogHandle handle, const std::vector<TileKey>& tiles) {
    std::vector<bool> cached;
    for (const TileKey& tile : tiles) {
      cached.push_back(manager_->GetCatalog(handle)->IsPartitionCached("A", tile.ToTileId()));
    }
    return cached;
  }

  std::shared_ptr<CachePrefetchJob> cancelled_;
  std::shared_ptr<RefusingCacheHelper> refusing_;
  std::shared_ptr<RefusingJournal> refusing_journal_;
};

// Installed goes from 1, 2, 3 to 2. Leaf 3 goes because the cancelled job brought it, and parent 1
// because it is complete only with both leaves. Leaf 2 was requested by the cancelled job too, yet
// keeps its journal entry and both its bundles.
TEST_F(CachePrefetchCancellationJobTest, RemovesOnlyWhatWasNotInstalledBefore) {
  ASSERT_EQ(cancelled_->GetRegionIds(), (std::vector<std::uint64_t>{2, 3}));
  ASSERT_EQ(Installed(Vkn(base_)), (std::vector<std::uint64_t>{1, 2, 3}));
  CachePrefetchCancellationJob undo(cancelled_);
  EXPECT_TRUE(Undo(undo));
  for (const CatalogHandle handle : {base_, linked_}) {
    SCOPED_TRACE(Vkn(handle));
    // The parent and leaf 3 came with the cancelled job; leaf 2 was there.
    EXPECT_EQ(Installed(Vkn(handle)), std::vector<std::uint64_t>{2});
    EXPECT_EQ(Cached(handle, Leaf2Bundles()), (std::vector<bool>{true, true}));
    EXPECT_EQ(Cached(handle, Leaf3Bundles()), std::vector<bool>{false});
  }
  // One lock covers both catalogs, while each catalog object made for the undo is given back by
  // itself.
  EXPECT_EQ(refusing_->releases, 1);
  EXPECT_EQ(refusing_->catalog_releases, 2);
  // The slices went with the first run: a second finds none to undo.
  EXPECT_TRUE(cancelled_->TakeTakenSlices().empty());
}

// A catalog that can't be made does not fail the undo: Run answers true and logs nothing of its
// own. The base catalog keeps both its journal entries and its bundles, so the two still agree,
// and the linked one is undone as usual.
TEST_F(CachePrefetchCancellationJobTest, CatalogThatCannotBeMadeIsSkippedAndTheNextStillUndone) {
  refusing_->refused_handle = base_;
  CachePrefetchCancellationJob undo(cancelled_);
  test::LogCapture log;
  EXPECT_TRUE(Undo(undo));
  EXPECT_EQ(Installed(Vkn(base_)), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(Cached(base_, Leaf3Bundles()), std::vector<bool>{true});
  EXPECT_EQ(Installed(Vkn(linked_)), std::vector<std::uint64_t>{2});
  EXPECT_EQ(Cached(linked_, Leaf3Bundles()), std::vector<bool>{false});
  EXPECT_FALSE(log.Contains("CachePrefetchCancellationJob -"));
}

TEST_F(CachePrefetchCancellationJobTest, FailedLockOrOwnCancelAnswersFalse) {
  {
    // Nothing can be undone without the lock: the regions stay as they are
    // and the answer says the undo did not happen.
    refusing_->lock_error = Error::kNotReady;
    CachePrefetchCancellationJob undo(cancelled_);
    test::LogCapture log;
    EXPECT_FALSE(Undo(undo));
    EXPECT_TRUE(log.Contains("[WARN] CachePrefetchCancellationJob - Failed to lock cache, catalog_handle=" +
                             std::to_string(base_) + ", regions=[2, 3], layer_groups=[A], error='kNotReady'"));
    EXPECT_FALSE(log.Contains("Attempt to release not locked cache"));
    // Release is called only after a Lock that succeeded; here the count has to stay 0.
    EXPECT_EQ(refusing_->releases, 0);
    EXPECT_EQ(Installed(Vkn(base_)), (std::vector<std::uint64_t>{1, 2, 3}));
  }
  refusing_->lock_error = Error::kNone;
  // A later undo whose own context is cancelled removes no data and
  // answers false.
  CachePrefetchCancellationJob undo(cancelled_);
  // Cancelled before Run begins. The lock is still taken and given back, which makes the single
  // release below, but leaf 3's bundle stays.
  undo.GetCancellationContext().CancelOperation();
  EXPECT_FALSE(Undo(undo));
  EXPECT_EQ(Cached(base_, Leaf3Bundles()), std::vector<bool>{true});
  EXPECT_EQ(refusing_->releases, 1);
}

// The journal is updated before data is removed, and a failed update stops the removal for that
// catalog. The other way round, the journal would list regions whose bundles are gone. The first
// failure does not end the run: both handles get their warning, and the lock is given back once.
TEST_F(CachePrefetchCancellationJobTest, RefusedJournalStoreRemovesNothingAndAnswersFalse) {
  refusing_journal_->refuse = true;
  CachePrefetchCancellationJob undo(cancelled_);
  test::LogCapture log;
  EXPECT_FALSE(Undo(undo));
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_TRUE(log.Contains("[WARN] CachePrefetchCancellationJob - Failed to update journal, catalog_handle=" +
                             std::to_string(handle) + ", regions=[2, 3], layer_groups=[A], error='kUnknown'"));
    EXPECT_EQ(Cached(handle, Leaf3Bundles()), std::vector<bool>{true});
  }
  EXPECT_EQ(refusing_->releases, 1);
}

}  // namespace prefetch_undo_cases
}  // namespace
}  // namespace tesk::quellan::datastore
