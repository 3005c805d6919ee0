/*
 * Covers what an open does with an index that is damaged, locked or out of reach, and how the
 * index layer reports leveldb's errors. A CORRUPTION_LOCK file carries the knowledge of damage
 * from one run to the next: a writable open that finds it repairs the index and deletes it, while
 * protected and read-only opens refuse and leave the folder as it was. Errors that are no damage,
 * such as a held lock or missing rights, must not lead to a repair. The later tests drive IndexDb
 * directly, over a storage that is never opened.
 */
#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/status.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "platform/cache/optimized/IndexDb.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::IndexDb;
using tesk::cache::kOpenReadOnly;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

using OnDiskStorageRepairTest = OnDiskStorageFixture;

TEST_F(OnDiskStorageRepairTest, MutableStorageRepairsAtTheNextOpen) {
  Prepare();
  WriteIndex({{"key", Record('v', "value")}});
  // The file's presence is the whole signal, so empty content is enough to send the next open into
  // a repair.
  WriteFile(Dir("CORRUPTION_LOCK"), "");
  // leveldb's repair moves files it has dealt with into "lost". The open has to clear that folder,
  // including what an earlier repair left there.
  WriteFile(Dir("lost/piece"), "left by an earlier repair");

  auto storage = MakeStorage();
  LogCapture log;
  const CacheError opened = storage->Open();
  // kRepaired is a success with a notice: the storage is open and usable, so callers must not
  // treat each code other than kOk as a failed open.
  EXPECT_EQ(opened.code, StorageStatus::kRepaired);
  EXPECT_EQ(opened.message, "IndexDB repaired");
  EXPECT_TRUE(storage->IsValid());
  EXPECT_TRUE(log.Contains(") Corruption lock found"));
  EXPECT_TRUE(log.Contains(") Cache repaired"));
  EXPECT_TRUE(log.Contains(") Lock reset"));
  EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  EXPECT_FALSE(Exists(Dir("lost")));
  // The storage gives up leveldb's lock on the folder before the index is read from outside.
  storage->Close();
  EXPECT_EQ(ReadIndex().count("key"), 1u);
}

// A second writable open of a database that another storage holds gets
// leveldb's lock error: no damage, so no repair under the owner, whose log
// and manifest a repair would move away and whose archives the sweep after
// it would delete.
TEST_F(OnDiskStorageRepairTest, DatabaseHeldByAnotherStorageIsInUseNeverRepaired) {
  // leveldb refuses a second lock on a folder even within one process, so two storages in this
  // test can stand for two processes.
  auto owner = OpenStorage();
  ASSERT_EQ(owner->Put("before", Bytes(70000, 'b'), kNever).code, StorageStatus::kOk);
  ASSERT_EQ(Value(*owner, "before"), std::string(70000, 'b'));
  // Picks the archives out of a folder snapshot; rfind with position 0 is a starts-with test. The
  // database's own files are left out because the owner's later writes change them.
  const auto archives = [this] {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : Snapshot()) {
      if (name.rfind("ARCHIVES", 0) == 0) {
        files[name] = bytes;
      }
    }
    return files;
  };
  const auto archives_before = archives();
  // Without an archive in the map, the loop at the end would check nothing.
  ASSERT_FALSE(archives_before.empty());

  // The second pass adds a corruption lock, which on its own would call for a repair. The held
  // database has to win over it.
  for (const bool corruption_lock : {false, true}) {
    SCOPED_TRACE(corruption_lock ? "corruption lock present" : "no corruption lock");
    if (corruption_lock) {
      WriteFile(Dir("CORRUPTION_LOCK"), "");
    }
    LogCapture log;
    auto second = MakeStorage();
    const CacheError opened = second->Open();
    EXPECT_EQ(opened.code, StorageStatus::kIOError);
    EXPECT_NE(opened.message.find("in use"), std::string::npos) << opened.message;
    EXPECT_FALSE(second->IsValid());
    EXPECT_TRUE(log.Contains(") Database in use by another process, not opened"));
    EXPECT_FALSE(log.Contains("Attempt to repair"));
    EXPECT_FALSE(Exists(Dir("lost")));
    // Takes the lock file away again, or the reopen at the end would start a repair. In the first
    // pass there is no such file, and remove then just returns false.
    std::filesystem::remove(Dir("CORRUPTION_LOCK"));
  }

  // The owner has to go on writing and reading after two refused opens by the other storage.
  ASSERT_EQ(owner->Put("after", Bytes(70000, 'a'), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(Value(*owner, "before"), std::string(70000, 'b'));
  owner->Close();
  owner.reset();

  LogCapture log;
  auto again = OpenStorage();
  EXPECT_EQ(Value(*again, "before"), std::string(70000, 'b'));
  EXPECT_EQ(Value(*again, "after"), std::string(70000, 'a'));
  // The sweep at this open found no archive without a key, so the index still knows both values.
  EXPECT_FALSE(log.Contains("Deleted archives"));
  for (const auto& [name, bytes] : archives_before) {
    EXPECT_TRUE(Exists(Dir(name))) << name;
  }
}

// A database this process may not write (on a read-only file system, or
// whose LOCK file another user owns) fails to open with the system's
// reason. That is no damage: it is never repaired, and stays as it was.
TEST_F(OnDiskStorageRepairTest, DatabaseWithoutWriteAccessIsNeverRepaired) {
  Prepare();
  WriteIndex({{"key", Record('v', "value")}});
  for (const int error_number : {EACCES, EROFS}) {
    SCOPED_TRACE(std::strerror(error_number));
    // The count of -1 keeps the fault up until Heal, so a second try at the lock within the same
    // open would fail as well.
    env_.Fail(FaultInjectingEnv::Operation::kLockFile, "/LOCK", -1, error_number);
    LogCapture log;
    auto storage = MakeStorage();
    const CacheError opened = storage->Open();
    EXPECT_EQ(opened.code, StorageStatus::kIOError);
    // leveldb puts the path and the system's text into its message, and the storage has to pass
    // both on so that the cause can be read from the error.
    EXPECT_NE(opened.message.find(Dir("LOCK") + ": " + std::strerror(error_number)), std::string::npos)
        << opened.message;
    EXPECT_FALSE(storage->IsValid());
    EXPECT_TRUE(log.Contains(") No access to the database, not repaired"));
    EXPECT_FALSE(log.Contains("Attempt to repair"));
    EXPECT_FALSE(Exists(Dir("lost")));
    env_.Heal();
  }
  EXPECT_EQ(ReadIndex().count("key"), 1u);
}

TEST_F(OnDiskStorageRepairTest, DamagedTableBlockReadsAsMissingAndTheNextOpenRepairs) {
  Prepare();
  {
    // The records in a table file of their own, as a compaction leaves them.
    WriteIndex({{"key", Record('v', "value")}});
    // The caller owns the database that Open hands back. Deleting it also releases the folder's
    // lock, which the storages below need.
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), Dir(), &opened).ok());
    opened->CompactRange(nullptr, nullptr);
    delete opened;
  }
  std::string table;
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
    if (entry.path().extension() == ".ldb") {
      table = entry.path().string();
    }
  }
  ASSERT_FALSE(table.empty());
  std::string bytes = ReadFile(table);
  // XOR flips one bit whatever the byte was, so the block no longer matches its stored checksum.
  bytes[4] = static_cast<char>(bytes[4] ^ 0x10);  // inside the first data block
  std::filesystem::remove(table);
  WriteFile(table, bytes);

  // Counts the lines instead of asking whether one exists, since the rule under test is a single
  // warning per storage.
  const auto damage_warnings = [](const LogCapture& log) {
    const std::vector<std::string> lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find(") Cache is damaged") != std::string::npos; });
  };
  {
    // A read-only storage changes no file: the damaged record is a miss.
    LogCapture log;
    auto storage = MakeStorage();
    // leveldb does not verify data block checksums on reads by default, so the flag is what brings
    // the flipped bit to light.
    ASSERT_EQ(storage->Open(tesk::cache::kOpenReadOnly | tesk::cache::kVerifyChecksums).code, StorageStatus::kOk);
    EXPECT_EQ(Value(*storage, "key"), "kNotFound - Key not found in storage");
    EXPECT_EQ(Value(*storage, "key"), "kNotFound - Key not found in storage");
    EXPECT_EQ(damage_warnings(log), 1) << "one warning, however many reads meet the damage";
    EXPECT_TRUE(log.Contains(Dir() + ") Cache is damaged"));
    // Not even the note for a later repair is written. This storage also ends with its scope,
    // which frees the folder for the writable one.
    EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  }
  // A writable one meets the damage in the scan of its open and repairs
  // then and there: the damaged block is gone, the rest of the run writes.
  settings_.open_options = tesk::cache::kVerifyChecksums;
  LogCapture log;
  auto storage = MakeStorage();
  const CacheError opened = storage->Open();
  // No corruption lock was there beforehand: damage found during the open itself is enough to give
  // kRepaired.
  EXPECT_EQ(opened.code, StorageStatus::kRepaired) << opened.message;
  EXPECT_EQ(damage_warnings(log), 1);
  EXPECT_TRUE(log.Contains(") Damage found, repairing now"));
  EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  // The repair brings the index back into use but not the lost record. The Put that follows shows
  // that the same key can be stored anew.
  EXPECT_EQ(Value(*storage, "key"), "kNotFound - Key not found in storage");
  ASSERT_EQ(storage->Put("key", std::make_shared<std::vector<std::uint8_t>>(3, 'v'), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "key"), "vvv");
}

TEST_F(OnDiskStorageRepairTest, ProtectedAndReadOnlyStoragesRefuseACorruptIndex) {
  Prepare(Kind::Protected);
  WriteFile(Dir("CORRUPTION_LOCK"), "");
  // Includes the corruption lock, so the comparisons below also prove that a refusal leaves it for
  // a storage that may repair.
  const auto before = Snapshot();
  {
    auto storage = MakeStorage(Kind::Protected);
    const CacheError opened = storage->Open();
    EXPECT_EQ(opened.code, StorageStatus::kCorrupted);
    EXPECT_EQ(opened.message, "Corruption lock found.");
    EXPECT_FALSE(storage->IsValid());
  }
  EXPECT_EQ(Snapshot(), before);

  auto storage = MakeStorage(Kind::Mutable);
  LogCapture log;
  // The open flag decides here, not the kind: a mutable storage opened read-only may not repair
  // either.
  EXPECT_EQ(storage->Open(kOpenReadOnly).code, StorageStatus::kCorrupted);
  EXPECT_TRUE(log.Contains(") Can't repair, cache is readonly"));
  EXPECT_FALSE(storage->IsValid());
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(OnDiskStorageRepairTest, RepairedIndexWithDamagedArchivesIsCorrupted) {
  Prepare();
  // An archive file that is no valid archive. No index record names it, and it still counts
  // against the cache.
  WriteFile(Dir("ARCHIVES/8b/NzU1ODA0.dba"), "no footer");
  WriteFile(Dir("CORRUPTION_LOCK"), "");
  auto storage = MakeStorage();
  const CacheError opened = storage->Open();
  // The index alone would have given kRepaired; the bad archive found after the repair turns the
  // result into kCorrupted and leaves the storage closed.
  EXPECT_EQ(opened.code, StorageStatus::kCorrupted);
  EXPECT_EQ(opened.message, "Cache is corrupted");
  EXPECT_FALSE(storage->IsValid());
}

TEST_F(OnDiskStorageRepairTest, DestroyedIndexTakesItsArchivesAlong) {
  Prepare();
  // A record that points to its archive by name, with a value size of 5, the length of "value".
  // Index and archive fit together, so only the failed repair can cost the archive.
  WriteIndex({{"abc", Record('p', "8b/NzU1ODA0", kNever, 5)}});
  WriteFile(Dir("ARCHIVES/8b/NzU1ODA0.dba"), ArchiveBytes("abc", "value"));
  WriteFile(Dir("CORRUPTION_LOCK"), "");
  // The repair cannot write its new manifest.
  env_.Fail(FaultInjectingEnv::Operation::kNewWritableFile, ".dbtmp", 1);

  auto storage = MakeStorage();
  LogCapture log;
  const CacheError opened = storage->Open();
  // Even with all content lost the open succeeds, since an empty working storage is left.
  EXPECT_EQ(opened.code, StorageStatus::kRepaired) << opened.message;
  EXPECT_TRUE(log.Contains(") Repair failed"));
  EXPECT_TRUE(log.Contains(") Corrupted cache destroyed"));
  EXPECT_TRUE(log.Contains(") Index destroyed, archives removed, status=kOk"));
  EXPECT_FALSE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  // The archive folders are made again after the removal, ready for new values.
  EXPECT_TRUE(Exists(Dir("ARCHIVES/tmp")));
  EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  storage->Close();
  auto index = ReadIndex();
  // Only the LRU order that the close saves.
  index.erase("internal::protected::lru_list");
  EXPECT_TRUE(index.empty());
}

TEST_F(OnDiskStorageRepairTest, CorruptionIsLockedOnce) {
  Prepare();
  auto storage = MakeStorage();
  {
    // CheckForCorruption goes by the status it is handed, so no database has to be opened for this
    // test.
    IndexDb index(*storage, Dir(), true, &env_);
    LogCapture log;
    // A missing key is an ordinary answer and must not mark the cache as damaged.
    index.CheckForCorruption(leveldb::Status::NotFound("no"));
    EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
    index.CheckForCorruption(leveldb::Status::Corruption("bad block"));
    // The repeated report finds the damage already noted, so it neither writes the file nor logs
    // its creation again.
    index.CheckForCorruption(leveldb::Status::Corruption("bad block"));
    EXPECT_TRUE(Exists(Dir("CORRUPTION_LOCK")));
    int created = 0;
    for (const std::string& line : log.Lines()) {
      created += line.find(") Created corruption lock file") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(created, 1);
    index.ResetCorruptionLock();
    EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  }
  // A read-only index only remembers it.
  settings_.open_options = kOpenReadOnly;
  auto read_only = MakeStorage();
  // The arguments are the same as above except for the storage, and it is from there that the
  // index learns it is read-only.
  IndexDb index(*read_only, Dir(), true, &env_);
  LogCapture log;
  index.CheckForCorruption(leveldb::Status::Corruption("bad block"));
  EXPECT_FALSE(Exists(Dir("CORRUPTION_LOCK")));
  EXPECT_TRUE(log.Contains(") Failed to create a corruption lock file, status=Corruption: bad block"));
}

TEST_F(OnDiskStorageRepairTest, StatusesBecomeCacheErrors) {
  Prepare();
  auto storage = MakeStorage();
  IndexDb index(*storage, Dir(), true, &env_);
  // leveldb has one status for all I/O errors and keeps the system's reason only as text. A full
  // disk therefore has to be recognised by its message: the texts of ENOSPC and EDQUOT give
  // kNoSpaceLeft, while that of EIO stays kIOError.
  const struct {
    leveldb::Status status;
    StorageStatus code;
  } cases[] = {
      {leveldb::Status::OK(), StorageStatus::kOk},
      {leveldb::Status::IOError("000005.log", std::strerror(ENOSPC)), StorageStatus::kNoSpaceLeft},
      {leveldb::Status::IOError("000005.log", std::strerror(EDQUOT)), StorageStatus::kNoSpaceLeft},
      {leveldb::Status::IOError("000005.log", std::strerror(EIO)), StorageStatus::kIOError},
      {leveldb::Status::NotFound("key"), StorageStatus::kNotFound},
      {leveldb::Status::InvalidArgument("option"), StorageStatus::kInvalidArgument},
      {leveldb::Status::NotSupported("feature"), StorageStatus::kUnknown},
      {leveldb::Status::Corruption("block"), StorageStatus::kCorrupted},
  };
  for (const auto& c : cases) {
    const CacheError error = index.HandleStatus(c.status);
    EXPECT_EQ(error.code, c.code) << c.status.ToString();
    // For success the message is empty, although leveldb's own text for that status is "OK".
    EXPECT_EQ(error.message, c.status.ok() ? std::string() : c.status.ToString());
  }
  // The corruption was remembered.
  EXPECT_TRUE(Exists(Dir("CORRUPTION_LOCK")));
}

TEST_F(OnDiskStorageRepairTest, ReadOnlyIndexIsNotCompacted) {
  WriteIndex({{"a", Record('v', "1")}, {"b", Record('v', "2")}});
  settings_.open_options = kOpenReadOnly;
  auto storage = MakeStorage();
  IndexDb index(*storage, Dir(), true, &env_);
  // Opens the database through the index alone; the storage around it stays closed.
  ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
  // What a read-only database compacts is written nowhere.
  LogCapture log;
  index.Compact();
  EXPECT_FALSE(log.Contains("Start compaction"));
  int found = 0;
  const auto it = index.NewIterator(false);
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    ++found;
  }
  // An iterator turns invalid at the end and on an error alike, so only the status tells a full
  // pass from one cut short.
  EXPECT_TRUE(it->status().ok()) << it->status().ToString();
  EXPECT_EQ(found, 2);
}

}  // namespace
