#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::SharedBytes;
using tesk::test::FaultInjectingEnv;
using tesk::test::FaultInjectingFileSystem;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

using OnDiskStorageValuesTest = OnDiskStorageFixture;

TEST_F(OnDiskStorageValuesTest, ValuesUpToTheLimitStayInlineLargerOnesGoToAnArchive) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Size(), kReserve);
  ASSERT_EQ(storage->Put("abc", Bytes(65536), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(storage->Size(), kReserve + 3 + 13 + 65536);
  storage->Close();
  EXPECT_EQ(ReadIndex().at("abc")[4], 'v');

  storage = OpenStorage();
  EXPECT_EQ(storage->Size(), kReserve + 65552);
  // The old entry goes first: only the new one is counted.
  ASSERT_EQ(storage->Put("abc", Bytes(65537, 'y'), kNever).code, StorageStatus::kOk);
  // The record: its header, the index path and the write tag after it.
  EXPECT_EQ(storage->Size(), kReserve + 2 * 3 + 65537 + 17 + 11 + 5 + 40);
  EXPECT_TRUE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  SharedBytes value;
  std::int64_t expiry = 0;
  ASSERT_EQ(storage->Get("abc", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(Text(value), std::string(65537, 'y'));
  EXPECT_EQ(expiry, kNever);

  const CacheError refused = storage->Put("abc", Bytes(1), 0);
  EXPECT_EQ(refused.code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(refused.message, "Invalid argument provided");
  storage->Close();
  EXPECT_EQ(ReadIndex().at("abc")[4], 'p');
}

// An evicting storage knows each record's size and reads a large one
// through an iterator, a small one through leveldb's point read into a
// reused buffer: every size reads back whole, before and after a reopen,
// and what was replaced or removed is gone.
TEST_F(OnDiskStorageValuesTest, EveryRecordSizeReadsBackInAnEvictingStorage) {
  settings_.max_disk_storage = 64ull << 20;
  files_->FreezeClock();
  auto storage = OpenStorage();
  const struct {
    const char* key;
    std::size_t size;
    char fill;
  } values[] = {{"tiny", 10, 'a'}, {"medium", 20000, 'b'}, {"limit", 65536, 'c'}, {"archived", 70000, 'd'}};
  for (const auto& v : values) {
    ASSERT_EQ(storage->Put(v.key, Bytes(v.size, v.fill), kNever).code, StorageStatus::kOk) << v.key;
  }
  ASSERT_EQ(storage->Put("expiring", Bytes(30000, 'e'), 10).code, StorageStatus::kOk);
  for (const bool reopened : {false, true}) {
    if (reopened) {
      storage->Close();
      storage = OpenStorage();
    }
    for (const auto& v : values) {
      EXPECT_EQ(Value(*storage, v.key), std::string(v.size, v.fill)) << v.key << (reopened ? " reopened" : "");
    }
  }
  // The large record shrinks: the size the list kept is only a hint.
  ASSERT_EQ(storage->Put("medium", Bytes(5, 'f'), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "medium"), std::string(5, 'f'));
  ASSERT_EQ(storage->Put("tiny", Bytes(40000, 'g'), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "tiny"), std::string(40000, 'g'));

  SharedBytes value;
  std::int64_t expiry = 0;
  files_->AdvanceClock(11);
  EXPECT_EQ(storage->Get("expiring", value, expiry).code, StorageStatus::kExpired);
  ASSERT_EQ(storage->Remove("limit").code, StorageStatus::kOk);
  LogCapture log;
  const CacheError missing = storage->Get("limit", value, expiry);
  EXPECT_EQ(missing.code, StorageStatus::kNotFound);
  EXPECT_EQ(missing.message, "Key not found in storage");
  EXPECT_TRUE(log.Contains(") Key not found in storage"));
}

TEST_F(OnDiskStorageValuesTest, ExpiryOnTheStoragesClock) {
  files_->FreezeClock();
  auto storage = OpenStorage();
  const std::int64_t now = files_->NowMicroseconds() / 1000000;
  ASSERT_EQ(storage->Put("short", Bytes(10), 100).code, StorageStatus::kOk);
  ASSERT_EQ(storage->Put("kept", Bytes(10), 50).code, StorageStatus::kOk);
  ASSERT_TRUE(storage->Protect({"kept"}));
  files_->AdvanceClock(100);

  // At the stored expiry the value is still read, but no longer contained.
  SharedBytes value;
  std::int64_t expiry = 0;
  EXPECT_EQ(storage->Get("short", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(expiry, now + 100);
  EXPECT_FALSE(storage->Contains("short"));

  files_->AdvanceClock(1);
  const CacheError expired = storage->Get("short", value, expiry);
  EXPECT_EQ(expired.code, StorageStatus::kExpired);
  EXPECT_EQ(expired.message, "Key/value expired");
  EXPECT_EQ(expiry, now + 100);
  // A protected key never expires.
  EXPECT_EQ(Value(*storage, "kept"), std::string(10, 'x'));
  EXPECT_TRUE(storage->Contains("kept"));
  // A negative time to live stores an expiry in the past.
  ASSERT_EQ(storage->Put("past", Bytes(1), -5).code, StorageStatus::kOk);
  EXPECT_EQ(storage->Get("past", value, expiry).code, StorageStatus::kExpired);
}

TEST_F(OnDiskStorageValuesTest, CompatibilityModeReadsRawValuesWithTheirCompanions) {
  const std::string future = std::to_string(files_->NowMicroseconds() / 1000000 + 1000);
  WriteIndex({{"raw", "hello"},
              {"raw::expiry", future},
              {"old", "stale"},
              {"old::expiry", "123"},
              {"odd", "value"},
              {"odd::expiry", "99999999999999999999"},
              {"bare", "plain"}});
  settings_.compatibility_mode = true;
  auto storage = OpenStorage();
  SharedBytes value;
  std::int64_t expiry = 0;
  ASSERT_EQ(storage->Get("raw", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(Text(value), "hello");
  EXPECT_EQ(std::to_string(expiry), future);
  EXPECT_EQ(storage->Get("old", value, expiry).code, StorageStatus::kExpired);
  // A companion that is no number in range, or none, means no expiry.
  ASSERT_EQ(storage->Get("odd", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(expiry, kNever);
  ASSERT_EQ(storage->Get("bare", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(expiry, kNever);
  EXPECT_TRUE(storage->Contains("raw"));

  ASSERT_EQ(storage->Remove("raw").code, StorageStatus::kOk);
  storage->Close();
  const auto index = ReadIndex();
  EXPECT_EQ(index.count("raw"), 0u);
  EXPECT_EQ(index.count("raw::expiry"), 0u);

  // Outside compatibility mode the same record is an unreadable entry.
  settings_.compatibility_mode = false;
  storage = MakeStorage();
  storage->Open();
  const CacheError unreadable = storage->Get("old", value, expiry);
  EXPECT_EQ(unreadable.code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(unreadable.message, "Invalid Slice provided, too small");
}

TEST_F(OnDiskStorageValuesTest, ContainsDropsTheRecordOfAMissingArchive) {
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("abc", Bytes(70000), kNever).code, StorageStatus::kOk);
  // A protected key is looked up in the index, not in the LRU.
  ASSERT_TRUE(storage->Protect({"abc"}));
  EXPECT_TRUE(storage->Contains("abc"));
  std::filesystem::remove(Dir("ARCHIVES/8b/NzU1ODA0.dba"));
  LogCapture log;
  EXPECT_FALSE(storage->Contains("abc"));
  EXPECT_TRUE(log.Contains(") Archive not found, archive_path=" + Dir("ARCHIVES/8b/NzU1ODA0.dba") + ", status=kOk"));
  EXPECT_EQ(storage->Size(), kReserve);
  EXPECT_EQ(Value(*storage, "abc"), "kNotFound - Key not found in storage");
}

TEST_F(OnDiskStorageValuesTest, RefusedIndexWriteLeavesNoArchive) {
  auto storage = OpenStorage();
  env_.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  LogCapture log;
  const CacheError failed = storage->Put("abc", Bytes(70000), kNever);
  EXPECT_EQ(failed.code, StorageStatus::kIOError);
  EXPECT_TRUE(log.Contains(") Failed to put index entry, put_status=kIOError"));
  EXPECT_FALSE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  EXPECT_EQ(storage->Size(), kReserve);
  // The refused write stops every later one until the storage is opened
  // again.
  EXPECT_EQ(storage->Put("abd", Bytes(10), kNever).code, StorageStatus::kIOError);
  storage->Close();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);

  // A refused overwrite leaves the old value where it was: readable, in
  // the LRU (Contains answers from it) and counted once.
  ASSERT_EQ(storage->Put("abc", Bytes(70000, 'o'), kNever).code, StorageStatus::kOk);
  const std::uint64_t size = storage->Size();
  env_.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  EXPECT_EQ(storage->Put("abc", Bytes(80000, 'n'), kNever).code, StorageStatus::kIOError);
  EXPECT_EQ(Value(*storage, "abc"), std::string(70000, 'o'));
  EXPECT_TRUE(storage->Contains("abc"));
  EXPECT_EQ(storage->Size(), size);
  storage->Close();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "abc"), std::string(70000, 'o'));
  EXPECT_EQ(storage->Remove("abc").code, StorageStatus::kOk);
  EXPECT_EQ(storage->Size(), kReserve);
}

// A write the database refused may lie torn at the end of its log: the
// storage takes no more writes until it is opened again, so the next open,
// checksums verified, reads the torn record as the log's end and keeps
// every write before it, without a repair.
TEST_F(OnDiskStorageValuesTest, ARefusedWriteStopsLaterOnesSoTheLogEndsAtTheTornRecord) {
  // As the offline jobs open the protected folder: no size limit, no sync
  // per write.
  settings_.open_options = tesk::cache::kVerifyChecksums;
  settings_.enforce_immediate_flush = false;
  settings_.max_disk_storage = UINT64_MAX;
  auto storage = OpenStorage();
  ASSERT_EQ(storage->Put("before", Bytes(10), kNever).code, StorageStatus::kOk);
  env_.FailNth(FaultInjectingEnv::Operation::kAppend, ".log", 1, true);
  EXPECT_EQ(storage->Put("refused", Bytes(10), kNever).code, StorageStatus::kIOError);
  EXPECT_EQ(storage->Put("after", Bytes(10), kNever).code, StorageStatus::kIOError);
  // A protection that cannot be stored is no protection.
  EXPECT_FALSE(storage->Protect({"p::"}));
  storage->Close();

  LogCapture log;
  auto reopened = MakeStorage();
  EXPECT_EQ(reopened->Open().code, StorageStatus::kOk);
  EXPECT_FALSE(log.Contains("CheckForCorruption"));
  EXPECT_EQ(Value(*reopened, "before"), std::string(10, 'x'));
  EXPECT_EQ(Value(*reopened, "refused"), "kNotFound - Key not found in storage");
  EXPECT_FALSE(reopened->IsProtectedKey("p::1"));
  EXPECT_EQ(reopened->Put("after", Bytes(10), kNever).code, StorageStatus::kOk);
}

TEST_F(OnDiskStorageValuesTest, FullDiskGivesUpTheReserveUntilItCanBeRefilled) {
  auto storage = OpenStorage();
  files_->Fail(FaultInjectingFileSystem::Operation::kAppend, CacheError(StorageStatus::kNoSpaceLeft, "disk full"),
               "ARCHIVES/tmp", 1);
  EXPECT_EQ(storage->Put("big", Bytes(70000), kNever).code, StorageStatus::kNoSpaceLeft);
  EXPECT_FALSE(Exists(Dir("RESERVE/0.rsv")));

  // While a reserve file cannot be written (here: a folder stands in its
  // place) the reserve cannot come back: every store is refused, with the
  // system's reason. The disk is not full: that is no kNoSpaceLeft.
  std::filesystem::create_directory(Dir("RESERVE/0.rsv"));
  LogCapture log;
  const CacheError refused = storage->Put("small", Bytes(10), kNever);
  EXPECT_EQ(refused.code, StorageStatus::kIOError);
  EXPECT_EQ(refused.message, std::string("Reserve is not initialized: ") + std::strerror(EISDIR));
  EXPECT_TRUE(
      log.Contains(", small) Reserve is not initialized, status=kIOError - " + std::string(std::strerror(EISDIR))));

  // Space freed elsewhere: the next store refills the reserve and goes on,
  // though nothing was removed here.
  std::filesystem::remove(Dir("RESERVE/0.rsv"));
  EXPECT_EQ(storage->Put("small", Bytes(10), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(std::filesystem::file_size(Dir("RESERVE/4.rsv")), 2097152u);
}

TEST_F(OnDiskStorageValuesTest, RefusalsOfTheDataPath) {
  auto closed = MakeStorage();
  EXPECT_EQ(closed->Put("k", Bytes(1), kNever).message, "Invalid storage");
  EXPECT_EQ(Value(*closed, "k"), "kPreconditionFailed - Invalid storage");
  EXPECT_FALSE(closed->Contains("k"));
  closed.reset();

  auto storage = OpenStorage();
  EXPECT_EQ(storage->Put("", Bytes(1), kNever).code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(storage->Put("k", nullptr, kNever).code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(storage->Put("k", Bytes(0), kNever).code, StorageStatus::kInvalidArgument);
  EXPECT_EQ(Value(*storage, ""), "kInvalidArgument - Invalid argument provided");
  // The storage's own records are no values: the LRU does not hold them.
  EXPECT_FALSE(storage->Contains("internal::protected::lru_list"));
  storage.reset();

  auto protected_storage = OpenStorage(Kind::Protected);
  const CacheError refused = protected_storage->Put("", Bytes(1), kNever);
  EXPECT_EQ(refused.code, StorageStatus::kIOError);
  EXPECT_EQ(refused.message, "Cannot put to protected storage");
}

}  // namespace
