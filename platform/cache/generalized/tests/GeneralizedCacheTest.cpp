/*
 * Runs GeneralizedCache against real folders in a temporary directory and checks how their
 * contents steer it. The kind of cache is settled when the object is constructed, from what the
 * folders hold at that moment, and Open then answers whether those folders can be used. So a test
 * first fills the folders, through the fixture's writers or by hand, then constructs the cache,
 * then opens it. Mismatched kinds, repair markers, refused writes and a plain reopen are each
 * driven this way, with the log captured where the wording matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/RepairLock.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::CacheType;
using tesk::cache::GeneralizedCacheSettings;
using tesk::cache::SharedBytes;
using tesk::client::ErrorCode;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;
using Kind = GeneralizedCache::CacheKind;

constexpr std::int64_t kNever = GeneralizedCache::kDefaultExpiry;

// Makes a repeatable pattern, so a test can rebuild the expected value instead of keeping it. Each
// byte is the seed plus seven times its index, cut to eight bits: seed 250 gives 250, 1, 8. As 7
// is odd, the pattern repeats only after 256 bytes, so shifted data shows up in a comparison.
SharedBytes Bytes(std::size_t size, std::uint8_t seed) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) {
    (*bytes)[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return bytes;
}

// Holds just the characters, with no terminating zero. An empty text gives an empty buffer, not a
// null pointer.
SharedBytes Bytes(const std::string& text) { return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()); }

class GeneralizedCacheTest : public ::testing::Test {
 protected:
  // Names both folders without creating them, so a test decides what exists before the cache
  // looks. Tests about the protected folder alone reset the mutable path afterwards.
  GeneralizedCacheSettings Settings() const {
    GeneralizedCacheSettings settings;
    settings.disk_path_mutable = temp_.Join("mutable");
    settings.disk_path_protected = temp_.Join("protected");
    return settings;
  }

  /// A folder that a default cache has written `key` into.
  void WriteDefaultCacheFolder(const std::string& folder, const std::string& key) const {
    // The folder is written as a mutable one even when the test later opens it as protected. The
    // cache is local, so it is gone before the caller opens the folder. A failed ASSERT leaves
    // only this helper, and the test itself goes on.
    tesk::cache::CacheSettings settings;
    settings.disk_path_mutable = temp_.Join(folder);
    tesk::cache::DefaultCache cache(settings);
    ASSERT_EQ(cache.Open(), tesk::cache::DefaultCache::OpenResult::Success);
    ASSERT_TRUE(cache.Put(key, Bytes("default"), kNever));
  }

  /// A folder that an optimized storage has written `key` into.
  void WriteOptimizedFolder(const std::string& folder, const std::string& key) const {
    tesk::cache::OptimizedCacheSettings settings;
    settings.disk_path_mutable = temp_.Join(folder);
    tesk::cache::OnDiskStorage storage(settings, tesk::cache::OnDiskStorage::Kind::Mutable);
    ASSERT_EQ(storage.Open().code, tesk::cache::StorageStatus::kOk);
    ASSERT_EQ(storage.Put(key, Bytes("optimized"), kNever).code, tesk::cache::StorageStatus::kOk);
  }

  // Caches are locals of the test bodies, so they are destroyed before this directory is.
  TempDirectory temp_;
};

// Detection goes by names: an empty ARCHIVES folder is enough for the optimized kind, and a
// CURRENT file holding one meaningless byte for the default kind.
TEST_F(GeneralizedCacheTest, FoldersOfDifferentKindsBuildNothing) {
  std::filesystem::create_directories(temp_.Join("mutable/ARCHIVES"));
  std::filesystem::create_directories(temp_.Join("protected"));
  std::ofstream(temp_.Join("protected/CURRENT")) << "x";
  EXPECT_EQ(GeneralizedCache::DetectCacheType(temp_.Join("mutable")), Kind::kOptimizedCache);
  EXPECT_EQ(GeneralizedCache::DetectCacheType(temp_.Join("protected")), Kind::kDefaultCache);
  {
    // Capturing has to start before the construction, which is what logs the mismatch.
    LogCapture log;
    GeneralizedCache cache(Settings());
    EXPECT_TRUE(log.Contains("[ERROR] GeneralizedCache - Failed to create cache object. Mutable and protected caches "
                             "type mismatch"));
    EXPECT_FALSE(cache.HoldsOptimizedCache());
    EXPECT_FALSE(cache.HoldsDefaultCache());
    EXPECT_EQ(cache.Open(), Error::kPreconditionFailed);
    // Pins the number as well as the name, so renumbering the enum fails here. It also shows that
    // a second Open gets the same answer.
    EXPECT_EQ(static_cast<int>(cache.Open()), 15);
    const auto read = cache.Read("k");
    ASSERT_FALSE(read.IsSuccessful());
    EXPECT_EQ(read.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
    EXPECT_EQ(read.GetError().GetMessage(), "Cache is not initialized");
    EXPECT_EQ(read.GetError().GetHttpStatus(), -9);
    EXPECT_FALSE(cache.Write("k", Bytes("v"), kNever).IsSuccessful());
    EXPECT_FALSE(cache.Put("k", Bytes("v"), kNever));
    EXPECT_EQ(cache.Get("k"), nullptr);
    EXPECT_TRUE(cache.Get("k", [](const std::string&) { return boost::any(1); }).empty());
    EXPECT_FALSE(cache.Clear());
    EXPECT_EQ(cache.Resize(1), 0u);
    EXPECT_EQ(cache.Size(CacheType::kMutable), 0u);
    // There is no result to check; the call only has to return.
    cache.Promote("k");
  }
  // The same mismatched folders are still in place; only the mode differs.
  GeneralizedCacheSettings compatible = Settings();
  compatible.compatibility_mode = true;
  EXPECT_TRUE(GeneralizedCache(compatible).HoldsOptimizedCache());
}

TEST_F(GeneralizedCacheTest, WhatTheFoldersHoldDecidesTheKind) {
  EXPECT_EQ(GeneralizedCache::DetectCacheType(""), Kind::kNotExists);
  EXPECT_STREQ(GeneralizedCache::CacheKindToString(static_cast<Kind>(9)), "Unknown");
  // Missing folders, and empty ones, make an optimized cache.
  EXPECT_TRUE(GeneralizedCache(Settings()).HoldsOptimizedCache());
  std::filesystem::create_directories(temp_.Join("mutable"));
  EXPECT_EQ(GeneralizedCache::DetectCacheType(temp_.Join("mutable")), Kind::kNotExists);
  // Construction must leave the empty folder empty: the remove that follows throws on a directory
  // with contents.
  EXPECT_TRUE(GeneralizedCache(Settings()).HoldsOptimizedCache());
  // A default cache folder beside a missing one keeps its kind.
  std::filesystem::remove(temp_.Join("mutable"));
  WriteDefaultCacheFolder("protected", "k");
  EXPECT_TRUE(GeneralizedCache(Settings()).HoldsDefaultCache());
}

TEST_F(GeneralizedCacheTest, InterruptedRepairMakesTheProtectedCacheCorrupted) {
  for (const bool optimized : {false, true}) {
    SCOPED_TRACE(optimized);
    // Both rounds share one temporary directory, so the first round's default cache must go before
    // an optimized one is written.
    std::filesystem::remove_all(temp_.Join("protected"));
    if (optimized) {
      WriteOptimizedFolder("protected", "k");
    } else {
      WriteDefaultCacheFolder("protected", "k");
    }
    // The marker is an empty file; its presence alone counts.
    std::ofstream(temp_.Join("protected/REPAIR_LOCK")).close();
    GeneralizedCacheSettings settings = Settings();
    settings.disk_path_mutable.reset();
    GeneralizedCache cache(settings);
    ASSERT_EQ(cache.HoldsOptimizedCache(), optimized);
    LogCapture log;
    EXPECT_EQ(cache.Open(), Error::kProtectedCacheCorrupted);
    EXPECT_EQ(static_cast<int>(Error::kProtectedCacheCorrupted), 24);
    EXPECT_TRUE(log.Contains("Open, repair lock found, protected cache repair was interrupted, please run repair "
                             "again, protected_path_='" +
                             temp_.Join("protected") + "'"));
    // The default cache closes its protected storage; the optimized one
    // leaves it open.
    EXPECT_EQ(cache.Get("k") != nullptr, optimized);
  }
}

// Ties the marker that RepairLock makes to the file name the cache looks for, and shows that
// removing it is enough to get the stored value back.
TEST_F(GeneralizedCacheTest, RepairLockMarkerMakesTheProtectedCacheCorruptedUntilRemoved) {
  using tesk::quellan::datastore::RepairLock;
  WriteDefaultCacheFolder("protected", "k");
  ASSERT_TRUE(RepairLock::Create(temp_.Join("protected")));
  EXPECT_TRUE(std::filesystem::exists(temp_.Join("protected/REPAIR_LOCK")));
  GeneralizedCacheSettings settings = Settings();
  settings.disk_path_mutable.reset();
  {
    // Scoped so that this cache has let go of the folder before the next one opens it.
    GeneralizedCache cache(settings);
    EXPECT_EQ(static_cast<int>(cache.Open()), 24);
  }
  ASSERT_TRUE(RepairLock::Remove(temp_.Join("protected")));
  GeneralizedCache cache(settings);
  EXPECT_EQ(cache.Open(), Error::kNone);
  EXPECT_NE(cache.Get("k"), nullptr);
}

// A new protected folder whose database the system refuses to write at
// some step of its creation answers that refusal, kCacheIO or kNoSpaceLeft,
// and the open's line names the system's reason: no database was made, so
// nothing is damaged, and the folder opens once the system lets it.
TEST_F(GeneralizedCacheTest, AProtectedFolderThatCannotBeCreatedNamesTheSystemsReason) {
  using Operation = tesk::test::FaultInjectingEnv::Operation;
  struct Case {
    Operation operation;
    const char* file;
    int error_number;
    Error expected;
    const char* reason;
  };
  // EIO maps to kCacheIO, while ENOSPC and EDQUOT both map to kNoSpaceLeft. Reasons are matched as
  // substrings of the system's message; the quota one leaves out its first word, which is spelled
  // differently between systems.
  const std::vector<Case> cases = {
      {Operation::kAppend, "MANIFEST-000001", EIO, Error::kCacheIO, "Input/output error"},
      {Operation::kSync, "MANIFEST-000001", EIO, Error::kCacheIO, "Input/output error"},
      {Operation::kRenameFile, "CURRENT", EIO, Error::kCacheIO, "Input/output error"},
      {Operation::kAppend, "MANIFEST-000001", ENOSPC, Error::kNoSpaceLeft, "No space left on device"},
      {Operation::kRenameFile, "CURRENT", EDQUOT, Error::kNoSpaceLeft, "quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", " + c.reason);
    std::filesystem::remove_all(temp_.Join("protected"));
    // Declared ahead of the caches because the settings carry only a pointer to it.
    tesk::test::FaultInjectingEnv env;
    env.Fail(c.operation, c.file, -1, c.error_number);
    GeneralizedCacheSettings settings = Settings();
    settings.disk_path_mutable.reset();
    settings.storage_env = &env;
    {
      GeneralizedCache cache(settings);
      LogCapture log;
      EXPECT_EQ(cache.Open(), c.expected);
      // Stays empty if no such line is logged, which makes the search for the reason fail.
      std::string opened;
      for (const std::string& line : log.Lines()) {
        if (line.find("Open, failed to open cache") != std::string::npos) {
          opened = line;
        }
      }
      EXPECT_NE(opened.find(c.reason), std::string::npos) << opened;
      EXPECT_FALSE(log.Contains("assume corruption"));
    }
    EXPECT_FALSE(std::filesystem::exists(temp_.Join("protected/CORRUPTION_LOCK")));
    env.Heal();
    // Uses the same settings, and so the same environment, on whatever the refused attempt left in
    // the folder.
    GeneralizedCache healed(settings);
    EXPECT_EQ(healed.Open(), Error::kNone);
  }
}

TEST_F(GeneralizedCacheTest, ValuesSurviveACloseAndAReopen) {
  GeneralizedCacheSettings settings = Settings();
  // The values add up to about 33 MB, far below this limit, so none should be missing for lack of
  // room.
  settings.max_disk_storage = 1ull << 30;
  settings.enforce_immediate_flush = false;
  // Even indexes give small values, 100 to 1098 bytes; odd ones give values just over 64 KiB, such
  // as 65538 bytes for 1. Seeds repeat after 256 indexes, but the sizes still differ, so a value
  // returned under the wrong key is noticed.
  const auto value = [](int i) { return Bytes(i % 2 == 0 ? 100 + i : 65537 + i, static_cast<std::uint8_t>(i)); };
  {
    GeneralizedCache cache(settings);
    ASSERT_TRUE(cache.HoldsOptimizedCache());
    ASSERT_EQ(cache.Open(), Error::kNone);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(cache.Put("key::" + std::to_string(i), value(i), kNever)) << i;
    }
  }
  // The first cache was closed only by leaving its block, so its destructor must have left
  // everything readable.
  GeneralizedCache cache(settings);
  ASSERT_TRUE(cache.HoldsOptimizedCache());
  ASSERT_EQ(cache.Open(), Error::kNone);
  for (int i = 0; i < 1000; ++i) {
    const SharedBytes read = cache.Get("key::" + std::to_string(i));
    ASSERT_NE(read, nullptr) << i;
    ASSERT_EQ(*read, *value(i)) << i;
  }
  EXPECT_TRUE(cache.Contains("key::999"));
  EXPECT_TRUE(cache.Remove("key::999"));
  EXPECT_FALSE(cache.Contains("key::999"));
  // Protection works by prefix: "key::1" also covers "key::10", but not "key::20". That is why the
  // prefix removal below spares the former and drops the latter, and why Protect has to come
  // first.
  EXPECT_TRUE(cache.Protect({"key::1"}));
  EXPECT_TRUE(cache.IsProtected("key::10"));
  EXPECT_TRUE(cache.RemoveKeysWithPrefix("key::"));
  EXPECT_NE(cache.Get("key::10"), nullptr);
  EXPECT_EQ(cache.Get("key::20"), nullptr);
  EXPECT_TRUE(cache.Release({"key::1"}));
  EXPECT_TRUE(cache.DetachProtected());
  EXPECT_TRUE(cache.AttachProtected());
}

}  // namespace
