/*
 * Drives OptimizedCache through its public calls over up to three tiers: memory, a mutable storage
 * and a protected one, the last two on disk below a temporary directory. The fixture's settings
 * carry a fault-injecting file system, so a test arms a fault there and the cache built from a
 * copy of those settings meets it. Tests choose the tiers by the folder paths they set. Storages
 * take part only after Open; until then a cache works from memory alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/OptimizedCache.h"
#include "tests/support/FaultInjectingFileSystem.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::OnDiskStorage;
using tesk::cache::OptimizedCache;
using tesk::cache::OptimizedCacheSettings;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;
using tesk::client::ErrorCode;
using tesk::test::FaultInjectingFileSystem;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;

constexpr std::int64_t kNoExpiry = OptimizedCache::kDefaultExpiry;

// An empty text gives a buffer of size zero, not a null pointer, so it can test the refusal of
// empty values.
SharedBytes Bytes(const std::string& text) { return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()); }

// A null result becomes "<null>", so a miss shows up as a failed comparison instead of a crash and
// can't be mistaken for an empty value.
std::string Text(const SharedBytes& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
}

class OptimizedCacheTest : public ::testing::Test {
 protected:
  // The pointer is shared: each copy of the settings refers to the same file system, so a fault
  // armed after the cache is built still reaches it.
  OptimizedCacheTest() { settings_.file_system = files_; }

  /// Settings with both folders below the temporary directory.
  OptimizedCacheSettings WithPaths() const {
    OptimizedCacheSettings settings = settings_;
    settings.disk_path_mutable = temp_.Join("mutable");
    settings.disk_path_protected = temp_.Join("protected");
    return settings;
  }

  /// Writes `key` into a storage folder as the protected storage later
  /// reads it.
  void FillProtected(const std::string& key, const std::string& value) const {
    // A mutable storage is pointed at the protected folder, because a protected one refuses Put.
    // The writer is destroyed on return, and leveldb lets a database be open only once at a time,
    // so call this before a cache opens the folder.
    OptimizedCacheSettings settings = settings_;
    settings.disk_path_mutable = temp_.Join("protected");
    OnDiskStorage writer(settings, OnDiskStorage::Kind::Mutable);
    ASSERT_EQ(writer.Open().code, StorageStatus::kOk);
    ASSERT_EQ(writer.Put(key, Bytes(value), kNoExpiry).code, StorageStatus::kOk);
  }

  TempDirectory temp_;
  std::shared_ptr<FaultInjectingFileSystem> files_ = std::make_shared<FaultInjectingFileSystem>();
  OptimizedCacheSettings settings_;
};

TEST_F(OptimizedCacheTest, WithoutFoldersTheMemoryTierIsAllThereIs) {
  OptimizedCache cache(settings_);
  const auto opened = cache.Open();
  EXPECT_EQ(opened.first.code, StorageStatus::kOk);
  EXPECT_EQ(opened.second.code, StorageStatus::kOk);
  EXPECT_TRUE(cache.Write("a::1", Bytes("one"), kNoExpiry).IsSuccessful());
  EXPECT_TRUE(cache.Put("a::2", Bytes("two"), kNoExpiry));
  EXPECT_EQ(Text(cache.Get("a::1")), "one");
  EXPECT_TRUE(cache.Contains("a::2"));

  // With no storage open, a miss reports the unopened storage. kNotFound needs an open one, as the
  // read of a removed key in the next test shows.
  const auto missing = cache.Read("b");
  ASSERT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(missing.GetError().GetMessage(), "kPreconditionFailed - Storage is not opened");
  EXPECT_EQ(missing.GetError().GetHttpStatus(), -9);

  // A prefix removal takes what memory holds.
  EXPECT_TRUE(cache.RemoveKeysWithPrefix("a::"));
  EXPECT_EQ(cache.Get("a::1"), nullptr);
  EXPECT_FALSE(cache.Contains("a::2"));

  LogCapture log;
  const auto empty_key = cache.Read("");
  EXPECT_EQ(empty_key.GetError().GetErrorCode(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(empty_key.GetError().GetMessage(), "Invalid argument");
  EXPECT_TRUE(log.Contains("[WARN] OptimizedCacheImpl - Read("));
  EXPECT_EQ(cache.Write("k", Bytes(""), kNoExpiry).GetError().GetErrorCode(), ErrorCode::kInvalidArgument);
  EXPECT_FALSE(cache.Put("k", boost::any(), [] { return std::string(); }, kNoExpiry));
  EXPECT_FALSE(cache.Contains("k"));
}

TEST_F(OptimizedCacheTest, ReadsPreferTheProtectedStorage) {
  FillProtected("shared", "from protected");
  // Without room in memory, the Gets below show which storage answers.
  settings_.max_memory_cache_size = 0;
  OptimizedCache cache(WithPaths());
  const auto opened = cache.Open();
  ASSERT_EQ(opened.first.code, StorageStatus::kOk);
  ASSERT_EQ(opened.second.code, StorageStatus::kOk);
  // The protected storage already holds this key, yet the write succeeds: it lands in the mutable
  // storage, hidden until the protected one is detached.
  ASSERT_TRUE(cache.Put("shared", Bytes("from mutable"), kNoExpiry));
  ASSERT_TRUE(cache.Put("own", Bytes("mutable only"), kNoExpiry));
  EXPECT_EQ(Text(cache.Get("shared")), "from protected");
  EXPECT_EQ(Text(cache.Get("own")), "mutable only");
  EXPECT_TRUE(cache.Contains("shared"));

  ASSERT_TRUE(cache.Protect({"own"}));
  EXPECT_TRUE(cache.IsProtected("own"));
  // Protection blocks the delete and keeps the value; the key has to be released before Remove
  // takes it.
  const auto refused = cache.Delete("own");
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(refused.GetError().GetMessage(), "kPreconditionFailed - Key protected, cannot remove");
  EXPECT_EQ(Text(cache.Get("own")), "mutable only");
  EXPECT_TRUE(cache.Release({"own"}));
  EXPECT_TRUE(cache.Remove("own"));
  EXPECT_TRUE(cache.Remove("never stored"));
  const auto absent = cache.Read("own");
  EXPECT_EQ(absent.GetError().GetErrorCode(), ErrorCode::kNotFound);

  LogCapture log;
  EXPECT_EQ(cache.AttachProtected().code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains(") Can't attach, storage is valid"));
  EXPECT_EQ(cache.DetachProtected().code, StorageStatus::kOk);
  EXPECT_EQ(Text(cache.Get("shared")), "from mutable");
  EXPECT_EQ(cache.AttachProtected().code, StorageStatus::kOk);
  EXPECT_EQ(Text(cache.Get("shared")), "from protected");
}

TEST_F(OptimizedCacheTest, FailedMutableStorageRefusesWrites) {
  // A file where the mutable folder should be.
  std::ofstream(temp_.Join("mutable")) << "not a folder";
  OptimizedCacheSettings settings = settings_;
  settings.disk_path_mutable = temp_.Join("mutable");
  OptimizedCache cache(settings);
  EXPECT_NE(cache.Open().first.code, StorageStatus::kOk);
  const auto written = cache.Write("k", Bytes("v"), kNoExpiry);
  ASSERT_FALSE(written.IsSuccessful());
  EXPECT_EQ(written.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_FALSE(cache.Remove("k"));
  EXPECT_FALSE(cache.RemoveKeysWithPrefix("k"));
  EXPECT_EQ(cache.Get("k"), nullptr);

  // Not yet opened, the cache serves its memory tier.
  OptimizedCache unopened(settings);
  // The settings are the same as above; what makes the other cache refuse writes is its failed
  // Open.
  EXPECT_TRUE(unopened.Put("k", Bytes("v"), kNoExpiry));
  EXPECT_EQ(Text(unopened.Get("k")), "v");
}

TEST_F(OptimizedCacheTest, MutableStorageThatCouldNotOpenOnAFullDiskSaysSoToEveryWrite) {
  // The user can act on a full disk, so writes name it rather than only
  // "Storage is not opened".
  files_->Fail(FaultInjectingFileSystem::Operation::kCreateDirectory,
               CacheError(StorageStatus::kNoSpaceLeft, "No space left on device"));
  OptimizedCacheSettings settings = settings_;
  settings.disk_path_mutable = temp_.Join("mutable");
  OptimizedCache cache(settings);
  EXPECT_EQ(cache.Open().first.code, StorageStatus::kNoSpaceLeft);
  // The file system works again before the writes, so the error they report is the one remembered
  // from Open, not a new failure.
  files_->Heal();
  for (const auto& outcome : {cache.Write("k", Bytes("v"), kNoExpiry), cache.Delete("k"), cache.DeleteByPrefix("k")}) {
    ASSERT_FALSE(outcome.IsSuccessful());
    EXPECT_EQ(outcome.GetError().GetErrorCode(), ErrorCode::kNoSpaceLeft);
    EXPECT_EQ(outcome.GetError().GetMessage(), "kNoSpaceLeft - No space left on device");
  }
  // Once it opens, writes go to disk again.
  ASSERT_EQ(cache.Open().first.code, StorageStatus::kOk);
  EXPECT_TRUE(cache.Write("k", Bytes("v"), kNoExpiry).IsSuccessful());
}

TEST_F(OptimizedCacheTest, RefusedWriteIsNotServedFromMemory) {
  settings_.eviction_policy = tesk::cache::kEvictionNone;
  OptimizedCache cache(WithPaths());
  ASSERT_EQ(cache.Open().first.code, StorageStatus::kOk);
  ASSERT_TRUE(cache.Write("old", Bytes("v1"), kNoExpiry).IsSuccessful());
  ASSERT_EQ(Text(cache.Get("old")), "v1");  // now in the memory tier too

  // The disk is full: the archive of a large value cannot be written.
  files_->Fail(FaultInjectingFileSystem::Operation::kAppend,
               CacheError(StorageStatus::kNoSpaceLeft, "No space left on device"));
  // 70000 bytes is over the 65536 that stay inline in the index, so the value needs an archive
  // file and its append meets the fault.
  const std::string large(70000, 'n');
  for (const char* key : {"old", "new"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(cache.Write(key, Bytes(large), kNoExpiry).IsSuccessful());
  }
  // A refused overwrite leaves the earlier value in place, and a refused first write leaves no
  // entry: memory must not show what the disk did not take.
  EXPECT_EQ(Text(cache.Get("old")), "v1");
  EXPECT_TRUE(cache.Contains("old"));
  EXPECT_EQ(cache.Get("new"), nullptr);
  EXPECT_FALSE(cache.Contains("new"));
  files_->Heal();
}

TEST_F(OptimizedCacheTest, ProtectedStorageThatCannotBeWrittenOpensReadOnly) {
  FillProtected("k", "v");
  // With this folder gone, a writable open has to create it, and the fault refuses that once. Open
  // then falls back to read-only and still answers kOk.
  std::filesystem::remove(temp_.Join("protected/ARCHIVES/tmp"));
  files_->Fail(FaultInjectingFileSystem::Operation::kCreateDirectory, CacheError(StorageStatus::kIOError, "denied"),
               "ARCHIVES/tmp", 1);
  OptimizedCacheSettings settings = settings_;
  settings.disk_path_protected = temp_.Join("protected");
  OptimizedCache cache(settings);
  const auto opened = cache.Open();
  EXPECT_EQ(opened.second.code, StorageStatus::kOk);
  EXPECT_EQ(Text(cache.Get("k")), "v");
  // Read-only from now on: a writable open would make the folder.
  EXPECT_EQ(cache.Open().second.code, StorageStatus::kOk);
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("protected/ARCHIVES/tmp")));

  OptimizedCache without(settings_);
  without.Open();
  const CacheError attached = without.AttachProtected();
  EXPECT_EQ(attached.code, StorageStatus::kPreconditionFailed);
  EXPECT_EQ(attached.message, "Path is empty");
}

TEST_F(OptimizedCacheTest, ResizeReachesTheMutableStorage) {
  settings_.max_disk_storage = 1000000;
  settings_.max_memory_cache_size = 0;
  OptimizedCache cache(WithPaths());
  cache.Open();
  EXPECT_EQ(cache.Resize(2000000), 0u);
  // A record counts its key, 13 bytes of header and the value: 4 + 13 + 9983 = 10000. The loop
  // runs from 1000 to 1094 so that each key has four digits, and the 95 records add up to 950,000
  // bytes.
  const std::string value(10000 - 4 - 13, 'v');
  for (int i = 1000; i < 1095; ++i) {
    ASSERT_TRUE(cache.Put(std::to_string(i), Bytes(value), kNoExpiry));
  }
  // 950,000 bytes stay under the larger limit.
  EXPECT_TRUE(cache.Contains("1000"));
  const std::uint64_t before = cache.Size(tesk::cache::CacheType::kMutable);
  // Resize answers the bytes evicted, not the number of entries. Reaching 500,000 from 950,000
  // would take 450,000, but more than 500,000 go, so eviction carries on below the limit. The
  // oldest entries leave first: "1000" is gone and "1094" stays.
  const std::uint64_t evicted = cache.Resize(500000);
  EXPECT_GT(evicted, 500000u);
  EXPECT_EQ(cache.Size(tesk::cache::CacheType::kMutable), before - evicted);
  EXPECT_FALSE(cache.Contains("1000"));
  EXPECT_TRUE(cache.Contains("1094"));
  EXPECT_TRUE(cache.Clear());
  EXPECT_FALSE(cache.Contains("1094"));
}

}  // namespace
