/*
 * Checks that taking keys out of a storage keeps the index record, the archive file, the byte
 * count and the LRU in step. A 10-byte value stays in the index while a 70000-byte one gets an
 * archive file, so the tests store both kinds. A removed archive passes through ARCHIVES/removed,
 * which has to be empty again once the removal went well. Several tests delete a file or arm a
 * fault between two calls, then compare what the storage, the folder and the log say.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::test::FaultInjectingEnv;
using tesk::test::FaultInjectingFileSystem;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

class OnDiskStorageRemovalTest : public OnDiskStorageFixture {
 protected:
  /// "abc" is archived as ARCHIVES/8b/NzU1ODA0.dba.
  std::string AbcArchive() const { return Dir("ARCHIVES/8b/NzU1ODA0.dba"); }

  // Counts the regular files directly in the folder and does not descend into subfolders. The
  // iterator throws when the folder is missing, so a count of 0 also proves that the folder
  // exists.
  static std::size_t FilesIn(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }
};

TEST_F(OnDiskStorageRemovalTest, RemoveTakesTheKeyWithItsArchive) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("abc", Bytes(70000), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Put("def", Bytes(10), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Remove("abc").code, StorageStatus::kOk);
  EXPECT_FALSE(Exists(AbcArchive()));
  EXPECT_EQ(FilesIn(Dir("ARCHIVES/removed")), 0u);
  // What remains besides the reserve is "def": 3 bytes of key, 13 of record header and 10 of
  // value, 26 in all. Nothing of the archived entry may still be counted.
  EXPECT_EQ(storage->Size(), kReserve + 3 + 13 + 10);

  LogCapture log;
  const CacheError missing = storage->Remove("abc");
  EXPECT_EQ(missing.code, StorageStatus::kNotFound);
  EXPECT_EQ(missing.message, "Key not found in the index");
  EXPECT_TRUE(log.Contains(") key not found in index"));

  // An archive already gone does not keep its key.
  ASSERT_EQ(storage->Put("abc", Bytes(70000), kNever).code, StorageStatus::kOk);
  std::filesystem::remove(AbcArchive());
  EXPECT_EQ(storage->Remove("abc").code, StorageStatus::kOk);
  // The size falls back to the same 26 bytes although there was no file left to delete, so the
  // count does not depend on finding the archive.
  EXPECT_EQ(storage->Size(), kReserve + 3 + 13 + 10);

  // Protection works by prefix, and a whole key is a prefix of itself, so this entry guards "def".
  ASSERT_TRUE(storage->Protect({"def"}));
  const CacheError refused = storage->Remove("def");
  EXPECT_EQ(refused.code, StorageStatus::kPreconditionFailed);
  EXPECT_EQ(refused.message, "Key protected, cannot remove");
  EXPECT_EQ(Value(*storage, "def"), std::string(10, 'x'));
  // An empty key is an invalid argument, while RemoveKeysWithPrefix accepts an empty prefix and
  // matches all keys with it.
  EXPECT_EQ(storage->Remove("").code, StorageStatus::kInvalidArgument);
}

TEST_F(OnDiskStorageRemovalTest, PrefixRemovalTakesEveryUnprotectedKeyUnderThePrefix) {
  auto storage = OpenStorage();
  for (const char* key : {"a::1", "a::3", "b::1"}) {
    ASSERT_EQ(storage->Put(key, Bytes(10), kNever).code, StorageStatus::kOk);
  }
  ASSERT_EQ(storage->Put("a::2", Bytes(70000), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Put("a::4", Bytes(70000), kNever).code, StorageStatus::kOk);
  ASSERT_TRUE(storage->Protect({"a::3"}));
  // One archive is gone already: its key goes all the same.
  bool gone = false;
  for (const auto& file : std::filesystem::recursive_directory_iterator(Dir("ARCHIVES"))) {
    // The flag stops after one deletion. Whether "a::2" or "a::4" loses its file depends on the
    // directory order, and the checks below hold for both.
    if (!gone && file.path().extension() == ".dba") {
      gone = std::filesystem::remove(file.path());
    }
  }
  ASSERT_TRUE(gone);
  // Taken before the removal, to show below that the count went down.
  const std::uint64_t kept = storage->Size() - kReserve;
  ASSERT_EQ(storage->RemoveKeysWithPrefix("a::").code, StorageStatus::kOk);
  for (const char* key : {"a::1", "a::2", "a::4"}) {
    EXPECT_FALSE(storage->Contains(key)) << key;
    EXPECT_EQ(Value(*storage, key), "kNotFound - Key not found in storage") << key;
  }
  EXPECT_EQ(Value(*storage, "a::3"), std::string(10, 'x'));
  EXPECT_EQ(Value(*storage, "b::1"), std::string(10, 'x'));
  // "a::3" and "b::1" are left, each 4 + 13 + 10 = 27 bytes, so 54 together.
  EXPECT_EQ(storage->Size() - kReserve, 2 * (4 + 13 + 10));
  EXPECT_LT(storage->Size() - kReserve, kept);
  EXPECT_EQ(FilesIn(Dir("ARCHIVES/removed")), 0u);
  // The writable storage lets go of the folder before a second one opens it.
  storage.reset();

  auto protected_storage = OpenStorage(Kind::Protected);
  const CacheError refused = protected_storage->RemoveKeysWithPrefix("b");
  // A protected storage refuses both kinds of removal but with different codes: kUnknown for a
  // prefix, kIOError for a single key.
  EXPECT_EQ(refused.code, StorageStatus::kUnknown);
  EXPECT_EQ(refused.message, "Cannot remove from protected storage");
  EXPECT_EQ(protected_storage->Remove("b::1").code, StorageStatus::kIOError);
}

TEST_F(OnDiskStorageRemovalTest, RemovingEverythingKeepsTheStoragesOwnRecords) {
  for (const bool compatibility : {false, true}) {
    SCOPED_TRACE(compatibility);
    std::filesystem::remove_all(Dir());
    if (compatibility) {
      // A folder of the default cache: no marker, so the mode stays on.
      WriteIndex({{"raw", "plain value"}});
    }
    settings_.compatibility_mode = compatibility;
    auto storage = OpenStorage();
    ASSERT_EQ(storage->Put("k", Bytes(10), kNever).code, StorageStatus::kOk);
    ASSERT_TRUE(storage->Protect({"p::"}));
    // Closing saves the LRU order into the index, so after the reopen the empty prefix runs over
    // both reserved records as well as "k".
    storage->Close();
    ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
    ASSERT_EQ(storage->RemoveKeysWithPrefix("").code, StorageStatus::kOk);
    EXPECT_FALSE(storage->Contains("k"));
    storage.reset();
    const auto index = ReadIndex();
    EXPECT_EQ(index.count("internal::protected::protected_data"), 1u);
    EXPECT_EQ(index.count("internal::protected::lru_list"), 1u);
    EXPECT_EQ(index.count("raw"), 0u);
    // A fresh open has to read the protected list back, which shows that the record kept its
    // content and not just its key.
    storage = OpenStorage();
    EXPECT_TRUE(storage->IsProtectedKey("p::1"));
  }
}

TEST_F(OnDiskStorageRemovalTest, RefusedBatchLeavesKeysAndArchivesInPlace) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("abc", Bytes(70000), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Put("abd", Bytes(10), kNever).code, StorageStatus::kOk);
  const std::uint64_t size = storage->Size();
  // Armed after both Puts, so the append that fails is the one that logs the removal batch.
  env_.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  LogCapture log;
  const CacheError refused = storage->RemoveKeysWithPrefix("ab");
  EXPECT_EQ(refused.code, StorageStatus::kIOError);
  EXPECT_EQ(refused.message, "Unable to apply batch");
  EXPECT_TRUE(log.Contains(") Unable to apply batch, status=kIOError"));
  EXPECT_EQ(Value(*storage, "abc"), std::string(70000, 'x'));
  EXPECT_TRUE(Exists(AbcArchive()));
  // With the batch refused, no part of the removal may show: the value reads, the archive is at
  // its old path and no bytes were given back.
  EXPECT_EQ(storage->Size(), size);
  // Both are still evictable: the LRU answers for them.
  EXPECT_TRUE(storage->Contains("abc"));
  EXPECT_TRUE(storage->Contains("abd"));
}

TEST_F(OnDiskStorageRemovalTest, ArchiveThatCannotBeDeletedGoesAtTheNextOpen) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("abc", Bytes(70000), kNever).code, StorageStatus::kOk);
  // Fails one file deletion under a path containing "removed", which is where the archive lies
  // once it has been moved out of its own folder.
  files_->Fail(FaultInjectingFileSystem::Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "busy"),
               "removed", 1);
  LogCapture log;
  // The key is out of the index by then, so a leftover file does not turn the removal into a
  // failure. It is logged, and its bytes are no longer counted.
  EXPECT_EQ(storage->Remove("abc").code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains(") Can't remove archive from filesystem, status=kIOError - busy"));
  EXPECT_EQ(FilesIn(Dir("ARCHIVES/removed")), 1u);
  EXPECT_EQ(storage->Size(), kReserve);
  storage->Close();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_EQ(FilesIn(Dir("ARCHIVES/removed")), 0u);
}

}  // namespace
