/*
 * Follows archives through Put and Get, with a temporary file in "tmp" that is renamed to its
 * final place once it is complete. The tests damage files on disk, let file system steps fail and
 * pass bad arguments, and then check both the status and what is left behind. Two rules run
 * through them: a failed call leaves the caller's output as it was, and a failed Put leaves no
 * archive, temporary or final. The key "abc" leads to "8b/NzU1ODA0" in a fresh store, which is why
 * that path recurs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"
#include "platform/cache/optimized/tests/Now.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::ArchiveManager;
using tesk::cache::CacheError;
using tesk::cache::IndexEntry;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;
using tesk::test::LogCapture;

using ArchiveManagerStoreTest = ArchiveStoreFixture;

using tesk::test::Now;

std::string LargeValue(std::size_t size) {
  std::string value(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The product with 7 repeats after 256 bytes, and the slow second term breaks that cycle: byte
    // 0 is 0, while byte 256 is 1792 + 1 = 1793, which wraps to 1. A block read from the wrong
    // place is thus likely to show.
    value[i] = static_cast<char>(i * 7 + i / 251);
  }
  return value;
}

TEST_F(ArchiveManagerStoreTest, PutAndGetALargeValue) {
  const std::string value = LargeValue(100000);
  const std::string index_path = Put("abc", value);
  EXPECT_EQ(index_path, "8b/NzU1ODA0");
  // The archive adds 51 bytes to the 100000 of the value, and the last 40 of them are the footer.
  // A change of the file layout shows up here.
  EXPECT_EQ(std::filesystem::file_size(Archives("8b/NzU1ODA0.dba")), 100051u);
  // The temporary file was renamed and not copied, so nothing may remain in "tmp".
  EXPECT_TRUE(std::filesystem::is_empty(Archives("tmp")));

  SharedBytes read;
  ASSERT_EQ(manager_->Get("abc", Entry(index_path), read, false).code, StorageStatus::kOk);
  EXPECT_EQ(Text(read), value);

  // The earlier archive still exists: the same key gets the next name of
  // its chain, and the first file stays as it was.
  const std::string before = ReadFile(Archives("8b/NzU1ODA0.dba"));
  EXPECT_EQ(Put("abc", "second"), "77/MjYyODg5MDk1MDg");
  EXPECT_EQ(ReadFile(Archives("8b/NzU1ODA0.dba")), before);
  ASSERT_EQ(manager_->Get("abc", Entry("77/MjYyODg5MDk1MDg"), read, false).code, StorageStatus::kOk);
  EXPECT_EQ(Text(read), "second");
}

TEST_F(ArchiveManagerStoreTest, DamagedArchivesAreReportedNotReturned) {
  const std::string index_path = Put("abc", LargeValue(100000));
  const std::string path = Archives("8b/NzU1ODA0.dba");
  const std::string good = ReadFile(path);
  // The footer is the last 40 bytes, so it starts at 100051 - 40 = 100011 and the offsets below
  // count from there.
  const std::size_t footer = good.size() - 40;
  struct Case {
    std::size_t offset;
    StorageStatus code;
    const char* message;
  };
  // Each case flips one bit. Offsets 0, 13 and 26 of the footer are covered by its checksum, and
  // offset 35 falls into the magic number, which has its own message. Byte 500 lies in the value,
  // so the footer still passes and the checksum of the data block has to catch it.
  const Case cases[] = {
      {footer + 0, StorageStatus::kCorrupted, "Archive footer crc mismatch"},
      {footer + 13, StorageStatus::kCorrupted, "Archive footer crc mismatch"},
      {footer + 26, StorageStatus::kCorrupted, "Archive footer crc mismatch"},
      {footer + 35, StorageStatus::kCorrupted, "Bad magic number in the archive footer."},
      {500, StorageStatus::kCorrupted, "Block data checksum mismatch"},
  };
  for (const Case& c : cases) {
    std::string damaged = good;
    damaged[c.offset] ^= 0x01;
    std::filesystem::remove(path);
    WriteFile(path, damaged);
    // The output holds a value before each Get, so a partly read or cleared result would be
    // noticed.
    SharedBytes value = Bytes("kept");
    const CacheError status = manager_->Get("abc", Entry(index_path), value, false);
    EXPECT_EQ(status.code, c.code) << c.offset;
    EXPECT_EQ(status.message, c.message) << c.offset;
    EXPECT_EQ(Text(value), "kept") << "a failed Get leaves the caller's value";
  }
  // The last case, a changed value byte, also fails the consistency scan.
  LogCapture log;
  EXPECT_FALSE(manager_->IsConsistent());
  EXPECT_TRUE(log.Contains("Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"));
  EXPECT_TRUE(log.Contains("GetInconsistentArchives(" + path + ") Archive is damaged"));
}

TEST_F(ArchiveManagerStoreTest, AnEntryNeverServesTheArchiveOfAnotherKey) {
  // "…-ac" and "…-bB" hash alike, so their archives take the same name in
  // turn. An entry written before write tags, left behind by one key,
  // names the archive that now holds the other key.
  const std::string first = Put("tile-ac", "value of ac");
  // The first archive has to go, or the second Put would find the name taken and move on along its
  // chain instead of reusing it.
  ASSERT_TRUE(std::filesystem::remove(Archives(first + ".dba")));
  const std::string second = Put("tile-bB", "value of bB");
  ASSERT_EQ(first, second);
  const IndexEntry& untagged = Entry(first);
  // A tag of 0 means that the entry has none, so nothing but the key stored in the archive can
  // reveal the mix-up.
  ASSERT_EQ(untagged.WriteTag(), 0u);

  SharedBytes value = Bytes("kept");
  const CacheError stale = manager_->Get("tile-ac", untagged, value, false);
  // A missing archive file gives kNotFound too, so the message and HoldsAnotherKey are what mark
  // this case.
  EXPECT_EQ(stale.code, StorageStatus::kNotFound);
  EXPECT_EQ(stale.message, "Archive holds another key");
  EXPECT_TRUE(ArchiveManager::HoldsAnotherKey(stale));
  EXPECT_EQ(Text(value), "kept");
  // The same entry serves the key that the archive really holds, so the refusal above came from
  // the key and not from the entry.
  ASSERT_EQ(manager_->Get("tile-bB", untagged, value, false).code, StorageStatus::kOk);
  EXPECT_EQ(Text(value), "value of bB");
}

TEST_F(ArchiveManagerStoreTest, PutRefusals) {
  struct Case {
    std::string key;
    SharedBytes value;
  };
  // An empty key, a null value and an empty value are refused alike, before any file is made.
  const Case cases[] = {{"", Bytes("v")}, {"k", nullptr}, {"k", Bytes("")}};
  for (const Case& c : cases) {
    std::string index_path = "kept";
    const CacheError status = manager_->Put(c.key, c.value, kNever, index_path);
    EXPECT_EQ(status.code, StorageStatus::kInvalidArgument);
    EXPECT_EQ(status.message, "Invalid arguments provided");
    EXPECT_EQ(index_path, "kept");
  }
  EXPECT_EQ(CountFiles(Archives()), 0u);

  // An expiry already past: the refused store leaves no temporary file.
  std::string index_path = "kept";
  const CacheError expired = manager_->Put("abc", Bytes("v"), Now() - 10, index_path);
  // The expiry is noticed when the written archive is checked, so Put reports a failed write with
  // kIOError and not kExpired.
  EXPECT_EQ(expired.code, StorageStatus::kIOError);
  EXPECT_EQ(expired.message, "Archive invalid after write");
  EXPECT_EQ(index_path, "kept");
  EXPECT_FALSE(Exists(Archives("tmp/8b_NzU1ODA0.dbatmp")));
  EXPECT_FALSE(Exists(Archives("8b/NzU1ODA0.dba")));
}

TEST_F(ArchiveManagerStoreTest, ExpiryOfStoredArchives) {
  const std::string never = Put("never", "n", kNever);
  // Put accepts an expiry of 0, unlike the recent past time in PutRefusals, but Get then treats
  // the archive as expired.
  const std::string zero = Put("zero", "z", 0);
  const std::string later = Put("later", "l", Now() + 60);
  SharedBytes value;
  EXPECT_EQ(manager_->Get("never", Entry(never), value, false).code, StorageStatus::kOk);
  EXPECT_EQ(manager_->Get("later", Entry(later), value, false).code, StorageStatus::kOk);
  const CacheError expired = manager_->Get("zero", Entry(zero), value, false);
  EXPECT_EQ(expired.code, StorageStatus::kExpired);
  EXPECT_EQ(expired.message, "Archive is expired");
  // The failed Get left the output alone, so it still holds "l" from the read of "later".
  EXPECT_EQ(Text(value), "l");
  // The last argument true makes Get return an expired archive all the same.
  ASSERT_EQ(manager_->Get("zero", Entry(zero), value, true).code, StorageStatus::kOk);
  EXPECT_EQ(Text(value), "z");
}

TEST_F(ArchiveManagerStoreTest, FailuresOfTheFileSystemFailThePut) {
  struct Case {
    const char* name;
    Operation operation;
    const char* line;
  };
  // One row for each file system step of a Put. Each step logs its own line, so the log tells
  // which one failed while the status is the same in all rows.
  const Case cases[] = {
      {"sub-folder", Operation::kCreateDirectory, "Can't create subfolder"},
      {"open", Operation::kOpenFile, "Failed to open file"},
      {"append", Operation::kAppend, "Archive flush error"},
      {"sync", Operation::kSync, "Archive sync error"},
      {"rename", Operation::kRenameFile, "Archive rename error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with an empty "tmp", so a file found there afterwards can come from this
    // Put alone.
    std::filesystem::remove_all(Archives("tmp"));
    std::filesystem::create_directories(Archives("tmp"));
    const CacheError fault(StorageStatus::kNoSpaceLeft, "No space left on device");
    files_->Fail(c.operation, fault, "", 1);
    std::string index_path = "kept";
    LogCapture log;
    const CacheError status = manager_->Put("abc", Bytes("value"), kNever, index_path);
    files_->Heal();
    // The code of the file system comes through unchanged, which lets a caller tell a full disk
    // from other failures.
    EXPECT_EQ(status.code, StorageStatus::kNoSpaceLeft);
    EXPECT_EQ(index_path, "kept");
    EXPECT_TRUE(log.Contains(std::string(c.line) + ", status=kNoSpaceLeft - No space left on device"));
    // A refused store leaves no temporary archive for the next open.
    EXPECT_FALSE(Exists(Archives("tmp/8b_NzU1ODA0.dbatmp")));
    EXPECT_FALSE(Exists(Archives("8b/NzU1ODA0.dba")));
  }

  // Without the immediate flush there is no sync to fail.
  settings_.enforce_immediate_flush = false;
  std::filesystem::remove_all(Archives("tmp"));
  std::filesystem::create_directories(Archives("tmp"));
  // The fault stays armed during the Put, so a single sync would make it fail.
  files_->Fail(Operation::kSync, CacheError(StorageStatus::kIOError, "sync"));
  // The cases above have synced already, so the count is compared with this starting point and not
  // with zero.
  const int syncs = files_->Calls(Operation::kSync);
  EXPECT_EQ(Put("abc", "value"), "8b/NzU1ODA0");
  EXPECT_EQ(files_->Calls(Operation::kSync), syncs);
}

TEST_F(ArchiveManagerStoreTest, GetRefusals) {
  // A file outside the store that a crafted index path would name.
  WriteFile(dir_.Join("x/y.dba"), "outside");
  // Get reports both a path without a slash and one that leads outside as a file path error,
  // whereas Remove parses the base name first and words the former differently.
  const RecordCase cases[] = {
      {"inline entry", Record("8b/NzU1ODA0", 'v'), StorageStatus::kInvalidArgument, "Invalid IndexEntry provided"},
      {"no slash", Record("8bNzU1ODA0"), StorageStatus::kUnknown, "IndexEntry file path parsing error"},
      {"outside the store", Record("../../x/y"), StorageStatus::kUnknown, "IndexEntry file path parsing error"},
      {"short 'p' record", std::string("!ZTKp") + std::string(10, '\x01'), StorageStatus::kUnknown,
       "IndexEntry file path parsing error"},
      {"missing archive", Record("8b/NzU1ODA0"), StorageStatus::kNotFound, "Archive file not found"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    SharedBytes value;
    const CacheError status = manager_->Get("abc", IndexEntry::Decode(c.record).GetResult(), value, false);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(value, nullptr);
  }
  // This covers the missing archive as well: its absence is found without trying to open it.
  EXPECT_EQ(files_->Calls(Operation::kOpenFile), 0) << "no file was opened";

  LogCapture log;
  SharedBytes value;
  manager_->Get("abc", Entry("8b/NzU1ODA0"), value, false);
  EXPECT_TRUE(log.Contains("8b/NzU1ODA0) Failed to open archive, status=kNotFound - Archive file not found"));
}

TEST_F(ArchiveManagerStoreTest, InvalidManagerRefusesWork) {
  // Read-only mode creates no folders, so a manager over an empty directory has no store to work
  // on and becomes invalid.
  settings_.open_options = tesk::cache::kOpenReadOnly;
  tesk::test::TempDirectory empty;
  ArchiveManager invalid(settings_, empty.Path());
  ASSERT_FALSE(invalid.IsValid());
  std::string index_path;
  SharedBytes value;
  std::string removed;
  LogCapture log;
  // The list runs the four calls in order and keeps their statuses for the loop. Each call must
  // return the same refusal, whatever its arguments.
  for (const CacheError& status :
       {invalid.Put("abc", Bytes("v"), kNever, index_path), invalid.Get("abc", Entry("8b/NzU1ODA0"), value, false),
        invalid.Remove(Entry("8b/NzU1ODA0"), removed), invalid.GetTemporaryArchives().GetError()}) {
    EXPECT_EQ(status.code, StorageStatus::kInvalidArgument);
    EXPECT_EQ(status.message, "Invalid ArchiveManager");
  }
  EXPECT_FALSE(invalid.IsConsistent());
  const std::string address = tesk::cache::StorageLogLine::Address(&invalid);
  for (const char* operation : {"Put", "Get", "Remove", "GetTemporaryArchives", "IsConsistent"}) {
    // The text stops after the address because some operations log further arguments behind it.
    EXPECT_TRUE(log.Contains(std::string(operation) + "(" + address)) << operation;
  }
}

TEST_F(ArchiveManagerStoreTest, FinalizeTemporaryArchive) {
  // Put makes the sub-folder before the temporary archive.
  std::filesystem::create_directories(Archives("ab"));
  // The name holds the target: the part before the underscore is the sub-folder and the rest the
  // archive name, so "ab_Q1" goes to "ab/Q1.dba".
  const std::string temp = Archives("tmp/ab_Q1.dbatmp");
  WriteFile(temp, "archive");
  std::string archive_path;
  EXPECT_EQ(manager_->FinalizeTemporaryArchive(temp, archive_path).code, StorageStatus::kOk);
  EXPECT_EQ(archive_path, Archives("ab/Q1.dba"));
  EXPECT_EQ(ReadFile(archive_path), "archive");
  EXPECT_FALSE(Exists(temp));

  // The target exists: nothing is replaced, the path is filled all the same.
  WriteFile(temp, "second");
  archive_path.clear();
  EXPECT_NE(manager_->FinalizeTemporaryArchive(temp, archive_path).code, StorageStatus::kOk);
  EXPECT_EQ(archive_path, Archives("ab/Q1.dba"));
  EXPECT_EQ(ReadFile(archive_path), "archive");
  // The refused temporary archive stays where it is, so its content is not lost.
  EXPECT_EQ(ReadFile(temp), "second");

  const CacheError missing = manager_->FinalizeTemporaryArchive(Archives("tmp/cd_Q2.dbatmp"), archive_path);
  EXPECT_EQ(missing.code, StorageStatus::kNotFound);
  EXPECT_EQ(missing.message, "File not found");

  // Paths that are no temporary archive below the temporary folder.
  for (const std::string& path :
       {Archives("tmp/a.dbatmp"), Archives("tmp"), Archives("tmpab_Q1.dbatmp"), Archives("tmp/ab_../x.dbatmp"),
        Archives("tmp/ab_Q1.dba"), std::string("/ab_Q1.dbatmp")}) {
    archive_path = "kept";
    const CacheError refused = manager_->FinalizeTemporaryArchive(path, archive_path);
    EXPECT_EQ(refused.code, StorageStatus::kInvalidArgument) << path;
    EXPECT_EQ(archive_path, "kept") << path;
  }
  // The three renames are the success, the taken target and the missing source, so the last two
  // are reported by the rename itself. The six refused paths did not get that far.
  EXPECT_EQ(files_->Calls(Operation::kRenameFile), 3);
}

}  // namespace
