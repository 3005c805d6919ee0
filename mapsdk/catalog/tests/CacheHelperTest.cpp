/*
 * Exercises the lock that a cache helper takes on the protected storage of a main generalized
 * cache, using real folders in a temporary directory. While the lock is held, the tests expect the
 * helper to work on a cache of its own over the protected folder, and the main cache to lose sight
 * of that folder. After the last release the main cache must read what was written. Failures come
 * from altered settings or from the fixture's factory, and results are judged by return values,
 * captured log lines and reads through both caches.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mapsdk/catalog/tests/CacheHelperFixture.h"
#include "mapsdk/datastore/common/RepairLock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RefusedAllocations.h"

namespace {
namespace cache_helper_test {

using tesk::cache::CacheType;
using tesk::client::ErrorCode;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;
using tesk::test::LogCapture;

// Adds one for a line that holds the text, however often the text occurs within it. It serves
// where a test must tell one warning from two, which Contains cannot do.
std::size_t CountLines(const LogCapture& log, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : log.Lines()) {
    count += line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

class CacheHelperTest : public tesk::test::CacheHelperFixture {};

TEST_F(CacheHelperTest, NestedLocksShareOneProtectedCacheUntilTheLastRelease) {
  // PutProtected takes and gives back its own lock, so the count is 0 again when the test starts
  // its own locking.
  PutProtected("only-protected", "p");
  ASSERT_TRUE(main_->Put("only-mutable", Bytes("m"), GeneralizedCache::kDefaultExpiry));

  // Unlocked: reads go to the main cache, which sees both storages.
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(Text(helper_->Get("only-protected")), "p");
  EXPECT_TRUE(helper_->Contains("only-mutable"));
  EXPECT_EQ(helper_->GetCache(), main_.get());

  ASSERT_EQ(helper_->Lock(), Error::kNone);
  // The second lock raises the count to 2, so the Release that follows leaves it at 1 and the
  // protected cache must stay in use.
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  helper_->Release();
  EXPECT_TRUE(helper_->IsLocked());
  // Written after the first of two releases, by both Write and Put, to show that the remaining
  // lock still allows writing and that both ways end up in the protected folder.
  ASSERT_TRUE(helper_->Write("written", Bytes("w")).IsSuccessful());
  EXPECT_TRUE(helper_->Put("put", Bytes("u")));
  // Locked: the helper reads the protected folder only, and the main cache
  // no longer sees it.
  EXPECT_NE(helper_->GetCache(), main_.get());
  EXPECT_EQ(Text(helper_->Get("only-protected")), "p");
  EXPECT_EQ(helper_->Get("only-mutable"), nullptr);
  EXPECT_TRUE(helper_->Read("written").IsSuccessful());
  EXPECT_EQ(main_->Get("written"), nullptr);
  EXPECT_EQ(main_->Get("only-protected"), nullptr);

  helper_->Release();
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(helper_->GetCache(), main_.get());
  EXPECT_EQ(Text(main_->Get("written")), "w");
  EXPECT_EQ(Text(main_->Get("put")), "u");
  EXPECT_EQ(Text(main_->Get("only-protected")), "p");
}

TEST_F(CacheHelperTest, TheProtectedCacheTakesTheServerSettings) {
  settings_.cache_settings.max_chunk_size = 1234;
  settings_.cache_settings.max_file_size = 5678;
  settings_.cache_settings.compression = 0;
  settings_.compatibility_mode = true;
  settings_.optimized_cache_flag = false;
  // A helper of its own, because its third constructor argument must come back as open_options: 2
  // here, where the fixture passes 0.
  tesk::test::FactoryCacheHelper helper(main_, settings_, 2);
  ASSERT_EQ(helper.Lock(), Error::kNone);
  const auto& used = helper.LastSettings();
  // The helper's cache holds the protected folder as its mutable storage and has no protected
  // storage itself, which is also why its size is later read as kMutable.
  EXPECT_EQ(used.disk_path_mutable, settings_.cache_settings.disk_path_protected);
  EXPECT_FALSE(used.disk_path_protected.has_value());
  // All 64 bits set is the largest value the type can hold. Together with the absence of eviction
  // it means that nothing written under the lock is dropped to save space.
  EXPECT_EQ(used.max_disk_storage, ~std::uint64_t{0});
  EXPECT_EQ(used.max_chunk_size, 1234u);
  EXPECT_FALSE(used.enforce_immediate_flush);
  EXPECT_EQ(used.max_file_size, 5678u);
  EXPECT_EQ(used.max_memory_cache_size, 0u);
  EXPECT_EQ(used.open_options, 2);
  EXPECT_EQ(used.eviction_policy, tesk::cache::kEvictionNone);
  EXPECT_EQ(used.compression, 0);
  EXPECT_TRUE(used.compatibility_mode);
  EXPECT_FALSE(used.persist_protected_keys);
  helper.Release();
}

TEST_F(CacheHelperTest, ReleaseWithoutLockOnlyWarns) {
  LogCapture log;
  helper_->Release();
  EXPECT_EQ(CountLines(log, "[WARN] CacheHelper - Attempt to release not locked cache"), 1u);
  EXPECT_FALSE(helper_->IsLocked());
  // A stray release must not take the count below 0. This lock has to work at once, and its
  // matching release must add no second warning.
  EXPECT_EQ(helper_->Lock(), Error::kNone);
  helper_->Release();
  EXPECT_EQ(CountLines(log, "Attempt to release not locked cache"), 1u);
}

TEST_F(CacheHelperTest, AnAbsentOrEmptyProtectedPathRefusesTheLock) {
  // False removes the path altogether and true leaves it present but empty; both have to be
  // refused in the same way.
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    tesk::quellan::datastore::DataStoreServerSettings settings = settings_;
    if (empty) {
      settings.cache_settings.disk_path_protected = "";
    } else {
      settings.cache_settings.disk_path_protected.reset();
    }
    tesk::quellan::datastore::CacheHelper helper(main_, settings, 0);
    LogCapture log;
    EXPECT_EQ(helper.Lock(), Error::kInvalidArgument);
    EXPECT_TRUE(log.Contains("[WARN] CacheHelper - Cannot open, empty protected cache path"));
    EXPECT_TRUE(log.Contains("[WARN] CacheHelper - Failed to lock cache, open_error=kInvalidArgument"));
    EXPECT_FALSE(helper.IsLocked());
    EXPECT_FALSE(helper.Put("k", Bytes("v")));
    EXPECT_TRUE(log.Contains("[ERROR] CacheHelper - Write to protected cache only possible after Lock()"));
    // Nothing was detached: the main cache still writes its protected folder's
    // neighbour and reads on.
    EXPECT_TRUE(main_->Put("k", Bytes("v"), GeneralizedCache::kDefaultExpiry));
    EXPECT_EQ(Text(helper.Get("k")), "v");
  }
  // A relative name is looked up in the working directory, which is where a cache opened on an
  // empty path could leave its files.
  EXPECT_FALSE(std::filesystem::exists("CURRENT"));
}

TEST_F(CacheHelperTest, AProtectedCacheThatDoesNotOpenLeavesTheHelperUnlocked) {
  // Stored before the failures, so that each round can show that the main cache has got its
  // protected storage back.
  PutProtected("key", "value");
  std::filesystem::create_directories(temp_.Join("marked"));
  ASSERT_TRUE(tesk::quellan::datastore::RepairLock::Create(temp_.Join("marked")));
  // No folder can be created below a regular file, so the second case's mutable path cannot be
  // opened. The stream is a temporary and is closed at the end of this statement, so the file
  // exists before the cases run.
  std::ofstream(temp_.Join("plain-file")) << "x";
  struct Case {
    Error error;
    std::string mutable_path;
    std::string protected_path;
  };
  const Case cases[] = {
      {Error::kProtectedCacheCorrupted, temp_.Join("elsewhere"), temp_.Join("marked")},
      {Error::kCacheIO, temp_.Join("plain-file/below"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(tesk::quellan::datastore::ErrorToString(c.error));
    // Returns the cache unopened, so the error arises inside Lock. An empty protected_path leaves
    // the asked settings as they are. The lambda refers to the case by reference, so it must not
    // be called once the test body has ended.
    helper_->SetFactory([&c](const tesk::cache::GeneralizedCacheSettings& asked) {
      tesk::cache::GeneralizedCacheSettings settings = asked;
      settings.disk_path_mutable = c.mutable_path;
      if (!c.protected_path.empty()) {
        settings.disk_path_protected = c.protected_path;
      }
      return std::make_shared<GeneralizedCache>(settings);
    });
    LogCapture log;
    EXPECT_EQ(helper_->Lock(), c.error);
    EXPECT_TRUE(log.Contains("[WARN] CacheHelper - Failed to open cache, open_error=" +
                             tesk::quellan::datastore::ErrorToString(c.error)));
    EXPECT_TRUE(log.Contains("[WARN] CacheHelper - Failed to lock cache, open_error=" +
                             tesk::quellan::datastore::ErrorToString(c.error)));
    EXPECT_FALSE(helper_->IsLocked());
    EXPECT_EQ(helper_->GetCache(), main_.get());
    // The protected storage is attached again.
    EXPECT_EQ(Text(main_->Get("key")), "value");
    // The scope guard's Release finds the count at 0.
    helper_->Release();
    EXPECT_TRUE(log.Contains("Attempt to release not locked cache"));
  }
}

TEST_F(CacheHelperTest, WritesAndRemovalsWhileUnlockedAreRefused) {
  LogCapture log;
  // Both calls run while the list is built, before the first pass of the loop. With Put and Remove
  // further down, that makes two refused writes and two refused removals, hence the two log lines
  // of each kind.
  for (const auto& outcome : {helper_->Write("k", Bytes("v")), helper_->Delete("k")}) {
    ASSERT_FALSE(outcome.IsSuccessful());
    EXPECT_EQ(outcome.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
    // Pins the number as well as the name, so that renumbering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(outcome.GetError().GetErrorCode()), 8);
    EXPECT_EQ(outcome.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(outcome.GetError().GetMessage(), "Precondition failed");
    EXPECT_FALSE(outcome.GetError().ShouldRetry());
  }
  EXPECT_FALSE(helper_->Put("k", Bytes("v")));
  EXPECT_FALSE(helper_->Remove("k"));
  EXPECT_EQ(CountLines(log, "[ERROR] CacheHelper - Write to protected cache only possible after Lock()"), 2u);
  EXPECT_EQ(CountLines(log, "[ERROR] CacheHelper - Remove from protected cache only possible after Lock()"), 2u);

  PutProtected("k", "v");
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  EXPECT_TRUE(helper_->Delete("k").IsSuccessful());
  EXPECT_FALSE(helper_->Contains("k"));
  helper_->Release();
  // Asked of the main cache after the release, so the key must be gone from the folder itself and
  // not just from the helper's view.
  EXPECT_EQ(main_->Get("k"), nullptr);
}

TEST_F(CacheHelperTest, ClearingWhileAnotherUserHoldsTheLockClearsNothing) {
  PutProtected("key", "value");
  // The same helper is used for the clear, so no second thread is needed: one lock already counted
  // is enough to refuse it.
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  LogCapture log;
  EXPECT_EQ(helper_->ClearProtectedCache(), Error::kNotReady);
  EXPECT_TRUE(log.Contains("[ERROR] CacheHelper - Protected cache clear failed, cache in use"));
  EXPECT_TRUE(helper_->IsLocked());
  EXPECT_EQ(Text(helper_->Get("key")), "value");
  // A single release must unlock, which shows that the refused clear neither took a lock nor gave
  // one back.
  helper_->Release();
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(Text(main_->Get("key")), "value");
}

TEST_F(CacheHelperTest, ClearingEmptiesTheProtectedFolderAndKeepsThePoliticalView) {
  PutProtected("key", "value");
  // The order matters: the first round stores the view, so in the second round, without one, the
  // clear must also remove what the first left behind.
  for (const bool with_view : {true, false}) {
    SCOPED_TRACE(with_view);
    if (with_view) {
      // The helper was built in SetUp, so the expected view can appear only if the helper reads
      // the fixture's settings at the time of the clear.
      settings_.political_view_iso_id = "IND";
    } else {
      settings_.political_view_iso_id.reset();
    }
    EXPECT_EQ(helper_->ClearProtectedCache(), Error::kNone);
    EXPECT_FALSE(helper_->IsLocked());
    EXPECT_EQ(main_->Get("key"), nullptr);
    EXPECT_EQ(Text(main_->Get("internal::protected::politicalView")), with_view ? "IND" : "<null>");
  }
}

TEST_F(CacheHelperTest, OptimizeAndSizesFollowTheLock) {
  PutProtected("key", std::string(4096, 'x'));
  LogCapture log;
  helper_->Optimize();
  EXPECT_TRUE(log.Contains("[ERROR] CacheHelper - Cache optimization failed, cache is invalid"));
  const auto protected_unlocked = helper_->GetSize(CacheType::kProtected);
  EXPECT_EQ(protected_unlocked, main_->Size(CacheType::kProtected));
  EXPECT_GT(protected_unlocked, 0u);
  EXPECT_EQ(helper_->GetSize(CacheType::kMutable), main_->Size(CacheType::kMutable));

  ASSERT_EQ(helper_->Lock(), Error::kNone);
  helper_->Optimize();
  EXPECT_EQ(CountLines(log, "Cache optimization failed"), 1u);
  // Under the lock the protected folder is the mutable storage of the helper's own cache, so a
  // question about kProtected must be answered with that cache's kMutable size.
  EXPECT_EQ(helper_->GetSize(CacheType::kProtected), helper_->GetCache()->Size(CacheType::kMutable));
  EXPECT_GT(helper_->GetSize(CacheType::kProtected), 0u);
  helper_->Release();
}

TEST_F(CacheHelperTest, ExecuteHandsTheCacheInUse) {
  GeneralizedCache* seen = nullptr;
  helper_->Execute([&seen](GeneralizedCache& cache) { seen = &cache; });
  EXPECT_EQ(seen, main_.get());
  // An empty callable has to be passed over without being called.
  helper_->Execute({});
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  helper_->Execute([&seen](GeneralizedCache& cache) { seen = &cache; });
  EXPECT_EQ(seen, helper_->GetCache());
  EXPECT_NE(seen, main_.get());
  helper_->Release();
}

TEST_F(CacheHelperTest, DestroyingALockedHelperReleasesTheProtectedStorage) {
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  ASSERT_TRUE(helper_->Write("key", Bytes("value")).IsSuccessful());
  LogCapture log;
  // One lock is still counted here. The destructor has to warn and give the folder back, since
  // nobody else will release it.
  helper_.reset();
  EXPECT_TRUE(log.Contains("[WARN] CacheHelper - Cache is still in use, folder=" + temp_.Join("protected")));
  EXPECT_EQ(Text(main_->Get("key")), "value");
}

// Destroyed while locked with no memory left (the release opens the main
// cache's protected storage again): the destructor throws nothing, and what
// was written stays readable once memory is back.
TEST_F(CacheHelperTest, DestroyingALockedHelperWithNoMemoryLeftThrowsNothing) {
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  ASSERT_TRUE(helper_->Write("key", Bytes("value")).IsSuccessful());
  {
    const tesk::test::RefusedAllocations none(0);
    // An exception that leaves a destructor ends the process, so getting past this statement is
    // itself the check. Memory is refused inside this block only, which lets the reopening below
    // succeed.
    helper_.reset();
  }
  // A new main cache over the same folders reads what is on disk, so the check does not depend on
  // whether the old one got its protected storage back.
  main_.reset();
  OpenMain();
  EXPECT_EQ(Text(main_->Get("key")), "value");
}

}  // namespace cache_helper_test
}  // namespace
