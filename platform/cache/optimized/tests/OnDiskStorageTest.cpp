/*
 * Follows a storage through its life: open, close, reopen, clear, and the refusals at each stage.
 * A new writable folder gets a database, a marker, an archive folder and a disk reserve; the
 * marker decides whether a reserve is used, so an index found without one goes without. Size
 * counts the reserve and the entries while the storage is open and is 0 otherwise. Protected and
 * read-only storages are held to leaving the folder byte for byte as it was, which the tests check
 * by comparing snapshots taken before the open and after the close.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::IndexEntry;
using tesk::cache::kEvictionNone;
using tesk::cache::kOpenReadOnly;
using tesk::cache::OnDiskStorage;
using tesk::cache::StorageLogLine;
using tesk::test::FaultInjectingFileSystem;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

using OnDiskStorageTest = OnDiskStorageFixture;

// Size in bytes of one reserve file, 2 MiB. The reserve has five of them, so an empty storage
// reports 5 * 2097152 = 10485760.
constexpr std::uint64_t kReserveFile = 2097152;

TEST_F(OnDiskStorageTest, NewWritableStorageGetsDirectoryMarkerAndReserve) {
  auto storage = MakeStorage();
  LogCapture log;
  const CacheError opened = storage->Open();
  EXPECT_EQ(opened.code, StorageStatus::kOk) << opened.message;
  EXPECT_TRUE(storage->IsValid());
  EXPECT_TRUE(Exists(Dir("CURRENT")));
  EXPECT_TRUE(Exists(Dir("KTZ_MARKER")));
  EXPECT_TRUE(Exists(Dir("ARCHIVES")));
  for (int i = 0; i < 5; ++i) {
    const std::string file = Dir("RESERVE/" + std::to_string(i) + ".rsv");
    ASSERT_EQ(std::filesystem::file_size(file), kReserveFile) << file;
    // Compares the content as well as the length: the files have to read as zeros from end to end.
    EXPECT_EQ(ReadFile(file), std::string(kReserveFile, '\0'));
  }
  // Log lines name the storage by its address, which tells apart several storages open on
  // different folders at once. The format is fixed at 16 upper-case hex digits.
  const std::string address = StorageLogLine::Address(storage.get());
  EXPECT_TRUE(std::regex_match(address, std::regex("[0-9A-F]{16}")));
  EXPECT_TRUE(log.Contains("Open(" + address + ", " + Dir() + ") Disk reserve is initialized."));
  EXPECT_TRUE(log.Contains("Open(" + address + ", " + Dir() + ", 0) Success, open_result=kOk"));
  EXPECT_EQ(storage->Size(), 5 * kReserveFile);

  // Once open, a second open changes nothing.
  const CacheError again = storage->Open();
  // The refusal concerns the second call only. The storage stays open and valid, so a caller must
  // not close it because of this code.
  EXPECT_EQ(again.code, StorageStatus::kPreconditionFailed);
  EXPECT_EQ(again.message, "Cache already open");
  EXPECT_TRUE(storage->IsValid());
}

TEST_F(OnDiskStorageTest, LinesCarryTheKindsTag) {
  EXPECT_STREQ(OnDiskStorage::KindName(Kind::Mutable), "OnDiskStorage::Mutable");
  EXPECT_STREQ(OnDiskStorage::KindName(Kind::Protected), "OnDiskStorage::Protected");
  // A value outside the enumerators still yields a printable name, so a log line can be built from
  // it.
  EXPECT_STREQ(OnDiskStorage::KindName(static_cast<Kind>(7)), "OnDiskStorage::Unknown");

  LogCapture log;
  // The result of this open is not looked at, since the test needs only the lines it logs.
  MakeStorage(Kind::Protected)->Open();
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // Other lines may be captured too, such as those passed on from leveldb, so the tag is asked
    // for only where Open speaks.
    if (line.find("Open(") != std::string::npos) {
      EXPECT_NE(line.find("OnDiskStorage::Protected"), std::string::npos) << line;
    }
  }
}

TEST_F(OnDiskStorageTest, OpenWithoutAPathCreatesNothing) {
  // Clears the optional path of the mutable kind. The open has to stop before it touches the disk,
  // hence the check that no cache folder appeared.
  settings_.disk_path_mutable.reset();
  auto storage = MakeStorage(Kind::Mutable);
  const CacheError opened = storage->Open();
  EXPECT_EQ(opened.code, StorageStatus::kPreconditionFailed);
  EXPECT_EQ(opened.message, "Invalid cache path");
  EXPECT_FALSE(storage->IsValid());
  EXPECT_FALSE(Exists(temp_.Join("cache")));
  EXPECT_EQ(storage->Size(), 0u);
}

TEST_F(OnDiskStorageTest, DirectoryThatCannotBeMadeFailsTheOpen) {
  files_->Fail(FaultInjectingFileSystem::Operation::kCreateDirectory, CacheError(StorageStatus::kNoSpaceLeft, "full"));
  auto storage = MakeStorage();
  LogCapture log;
  const CacheError opened = storage->Open();
  // The file system's own code comes through unchanged, so the caller can tell a full disk from
  // other failures.
  EXPECT_EQ(opened.code, StorageStatus::kNoSpaceLeft);
  EXPECT_TRUE(log.Contains(") Failed to create cache directory, status=kNoSpaceLeft - full"));
  EXPECT_FALSE(storage->IsValid());
}

TEST_F(OnDiskStorageTest, IndexWithoutMarkerUsesNoReserve) {
  // Written without Prepare, so the folder holds a database but no marker.
  WriteIndex({{"key", Record('v', "value")}});
  settings_.eviction_policy = kEvictionNone;
  auto storage = MakeStorage();
  LogCapture log;
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains(") Disk reserve is not used, is_read_only=false, is_cache_in_ktz_mode=false"));
  EXPECT_FALSE(Exists(Dir("RESERVE")));
  // The index's one entry, as the size estimation counts it.
  EXPECT_EQ(storage->Size(), 3 + Record('v', "value").size());
}

TEST_F(OnDiskStorageTest, CloseKeepsTheFilesAndCountsNothing) {
  auto storage = MakeStorage();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  const std::string address = StorageLogLine::Address(storage.get());
  {
    LogCapture log;
    storage->Close();
    EXPECT_TRUE(log.Contains("Close(" + address + ", " + Dir() + ") "));
  }
  EXPECT_FALSE(storage->IsValid());
  // Size drops to 0 although the reserve files are still on disk: it speaks for an open storage,
  // not for the folder.
  EXPECT_EQ(storage->Size(), 0u);
  EXPECT_TRUE(Exists(Dir("RESERVE/4.rsv")));
  {
    LogCapture log;
    storage->Close();
    // Closing a closed storage does nothing and logs nothing, so it may be called more than once.
    EXPECT_TRUE(log.Lines().empty());
  }
  // Opened again, the reserve files at size are reused as they are.
  const auto before = std::filesystem::last_write_time(Dir("RESERVE/0.rsv"));
  EXPECT_EQ(storage->Open().code, StorageStatus::kOk);
  // An unchanged write time shows that the 10 MiB were not written again at this open.
  EXPECT_EQ(std::filesystem::last_write_time(Dir("RESERVE/0.rsv")), before);
}

TEST_F(OnDiskStorageTest, ReadOnlyStorageChangesNothingOnDisk) {
  WriteIndex({{"key", Record('v', "value")}});
  std::filesystem::create_directories(Dir("ARCHIVES"));
  // A temporary archive that only a writable storage may complete.
  WriteFile(Dir("ARCHIVES/tmp/8b_NzU1ODA0.dbatmp"), ArchiveBytes("abc", std::string(100, 'v')));
  // A file the database library deletes at every open as a leftover of its
  // own.
  WriteFile(Dir("000099.dbtmp"), "leftover");
  // Taken with the unfinished archive and the leftover in place, so completing the one or deleting
  // the other would show up as a difference.
  const auto before = Snapshot();

  auto storage = MakeStorage();
  LogCapture log;
  const CacheError opened = storage->Open(kOpenReadOnly);
  EXPECT_EQ(opened.code, StorageStatus::kOk) << opened.message;
  EXPECT_TRUE(log.Contains(") Disk reserve is not used, is_read_only=true, is_cache_in_ktz_mode=false"));
  // Compact returns quietly, whereas Clear reports kIOError. Neither may write, and nor may the
  // close, which in a writable storage saves the LRU order.
  storage->Compact();
  EXPECT_EQ(storage->Clear().code, StorageStatus::kIOError);
  storage->Close();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(OnDiskStorageTest, ReadOnlyOpenReplaysTheLogItCannotRewrite) {
  // leveldb keeps the last writes in its log until a table is written; a
  // read-only open has to read them from there.
  WriteIndex({{"a", Record('v', "1")}, {"b", Record('v', "2")}});
  std::filesystem::create_directories(Dir("ARCHIVES"));
  settings_.eviction_policy = kEvictionNone;
  auto storage = MakeStorage();
  const CacheError opened = storage->Open(kOpenReadOnly);
  EXPECT_EQ(opened.code, StorageStatus::kOk) << opened.message;
  // Both records were found in the log: each has 1 byte of key and a 14-byte record, which gives 2
  // * 15 = 30.
  EXPECT_EQ(storage->Size(), 2 * (1 + Record('v', "1").size()));
}

TEST_F(OnDiskStorageTest, ClearRefusals) {
  // Never opened, so it fails the check for a valid storage before its kind or its flags matter.
  auto closed = MakeStorage();
  const CacheError invalid = closed->Clear();
  EXPECT_EQ(invalid.code, StorageStatus::kPreconditionFailed);
  EXPECT_EQ(invalid.message, "Invalid storage");

  Prepare(Kind::Protected);
  WriteIndex({{"key", Record('v', "value")}});
  const auto before = Snapshot();
  auto storage = MakeStorage(Kind::Protected);
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  LogCapture log;
  const CacheError cleared = storage->Clear();
  EXPECT_EQ(cleared.code, StorageStatus::kIOError);
  EXPECT_EQ(cleared.message, "Cannot clear protected storage");
  EXPECT_TRUE(log.Contains(") Cannot clear protected storage"));
  // A refused Clear leaves the storage open and its entries readable.
  EXPECT_TRUE(storage->IsValid());
  storage->Close();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(OnDiskStorageTest, ClearLeavesAnEmptyOpenStorage) {
  Prepare();
  WriteIndex({{"key", Record('v', "value")}});
  WriteFile(Dir("ARCHIVES/8b/NzU1ODA0.dba"), ArchiveBytes("abc", "value"));
  // With eviction on, the close would save an LRU order into the index, and the check for an empty
  // index at the end would fail.
  settings_.eviction_policy = kEvictionNone;
  auto storage = MakeStorage();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  // A corruption met while open leaves its lock behind; it speaks of the
  // index that Clear throws away.
  WriteFile(Dir("CORRUPTION_LOCK"), "");

  const CacheError cleared = storage->Clear();
  EXPECT_EQ(cleared.code, StorageStatus::kOk) << cleared.message;
  EXPECT_TRUE(storage->IsValid());
  // Only the reserve is counted, so the entry's bytes are gone from the size and the reserve is in
  // place after the clear.
  EXPECT_EQ(storage->Size(), 5 * kReserveFile);
  EXPECT_TRUE(Exists(Dir("KTZ_MARKER")));
  EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  EXPECT_FALSE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  // The index can be read from outside only after the storage has released the database.
  storage->Close();
  EXPECT_TRUE(ReadIndex().empty());
}

TEST_F(OnDiskStorageTest, EntryStorageSize) {
  const std::string inline_record = Record('v', "value");
  const std::string archived_record = Record('p', "8b/NzU1ODA0", kNever, 1000);
  const auto inline_entry = IndexEntry::Decode(inline_record);
  const auto archived_entry = IndexEntry::Decode(archived_record);
  // An inline entry costs its key, the 13-byte header and the value: 3 + 13 + 5 = 21.
  EXPECT_EQ(OnDiskStorage::EntryStorageSize("key", inline_entry.GetResult()), 3u + 13 + 5);
  // An archived entry counts its key twice, the 1000 bytes of value, an index record of 17 bytes
  // plus the 11 characters of the archive's name, and a fixed 40: 6 + 1000 + 28 + 40 = 1074. This
  // test creates no archive, so the figure comes from the record and not from a file's size.
  EXPECT_EQ(OnDiskStorage::EntryStorageSize("key", archived_entry.GetResult()), 2u * 3 + 1000 + (17 + 11) + 40);
}

}  // namespace
