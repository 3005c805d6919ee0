/*
 * Tests the work a storage does around and after opening: completing archives left by interrupted
 * stores, detecting the record format, estimating the size and compacting the index. Most tests
 * lay out a cache folder by hand, open a storage on it, and compare status, log lines and files.
 * Some of that work runs on other threads, so results are awaited through WaitFor, WaitForLine or
 * Size rather than read at once. Where the index is read back directly, the storage is closed
 * first, since leveldb lets only one user open a database at a time.
 */
#include <gtest/gtest.h>
#include <leveldb/write_batch.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/cache/optimized/IndexDb.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/StorageFiles.h"
#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::IndexDb;
using tesk::cache::IndexEntry;
using tesk::cache::kEvictionNone;
using tesk::cache::OnDiskStorage;
using tesk::cache::RemoveFiles;
using tesk::cache::StorageLogLine;
using tesk::test::FaultInjectingEnv;
using tesk::test::FaultInjectingFileSystem;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

class OnDiskStorageBackgroundTest : public OnDiskStorageFixture {
 protected:
  /// The temporary archive that an interrupted store of `key` leaves; "abc"
  /// has the sub-folder 8b and the name NzU1ODA0.
  std::string Temporary(const std::string& name = "8b_NzU1ODA0") const {
    return Dir("ARCHIVES/tmp/" + name + ".dbatmp");
  }

  /// Writes a temporary archive as an interrupted store leaves it, its
  /// sub-folder made.
  void WriteTemporary(const std::string& bytes, const std::string& name = "8b_NzU1ODA0") const {
    // The first two characters of the name are the sub-folder, so "00_Q1" makes ARCHIVES/00, where
    // the completed archive would go.
    std::filesystem::create_directories(Dir("ARCHIVES/" + name.substr(0, 2)));
    WriteFile(Temporary(name), bytes);
  }

  // Polls up to 1000 times with pauses of 5 ms, so it gives up after roughly five seconds or a
  // little more. The condition is asked once more at the end, so it must stay true once it has
  // become true and must not have side effects.
  static bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }
};

TEST_F(OnDiskStorageBackgroundTest, TemporaryArchiveIsCompletedAtOpen) {
  Prepare();
  const std::string value(100, 'v');
  // The key and the expiry are known only from the archive's own bytes here; both have to turn up
  // in the index record checked at the end.
  WriteTemporary(ArchiveBytes("abc", value, 4000000000));
  settings_.eviction_policy = kEvictionNone;
  auto storage = MakeStorage();
  // Capturing starts before Open, because the completion logs while the storage opens.
  LogCapture log;
  const CacheError opened = storage->Open();
  EXPECT_EQ(opened.code, StorageStatus::kRepaired);
  EXPECT_EQ(opened.message, "Finalized temporary files");
  EXPECT_TRUE(log.Contains(") Found temporary files, archives_found=1, scan_time="));
  EXPECT_TRUE(log.Contains(") Finalized temporary files, removed_archives=0, failed_archives=0, time_taken="));
  EXPECT_FALSE(Exists(Temporary()));
  // The underscore of the temporary name becomes the folder separator: 8b_NzU1ODA0.dbatmp ends up
  // as 8b/NzU1ODA0.dba.
  EXPECT_TRUE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  const std::string record = Record('p', "8b/NzU1ODA0", 4000000000, 100);
  // The five reserve files, 10485760 bytes together, count towards the size along with the
  // completed entry.
  EXPECT_EQ(storage->Size(), 5 * 2097152 + Accounted("abc", record));
  storage->Close();
  EXPECT_EQ(ReadIndex()["abc"], record);
}

TEST_F(OnDiskStorageBackgroundTest, IndexWritesSurviveACloseWithoutImmediateFlush) {
  // Without immediate flushing the index keeps no write-ahead log: the
  // close has to write out what the database holds in memory.
  Prepare();
  WriteTemporary(ArchiveBytes("abc", "value"));
  settings_.enforce_immediate_flush = false;
  {
    // There is no call to Close: leaving the block destroys the storage, and that alone has to
    // bring the entry to disk before the index is read.
    auto storage = MakeStorage();
    EXPECT_EQ(storage->Open().code, StorageStatus::kRepaired);
  }
  EXPECT_EQ(ReadIndex().count("abc"), 1u);
}

TEST_F(OnDiskStorageBackgroundTest, CompletionAfterRepairReportsBoth) {
  Prepare();
  WriteTemporary(ArchiveBytes("abc", "value"));
  // The mere presence of this file makes the next open repair the index; it is empty.
  WriteFile(Dir("CORRUPTION_LOCK"), "");
  const CacheError opened = MakeStorage()->Open();
  EXPECT_EQ(opened.code, StorageStatus::kRepaired);
  // The later step comes first in the message, and the earlier result is appended behind the
  // arrow.
  EXPECT_EQ(opened.message, "Finalized temporary files -> kRepaired - IndexDB repaired");
}

TEST_F(OnDiskStorageBackgroundTest, TemporaryArchivesThatCannotBeIndexedAreDiscarded) {
  Prepare();
  WriteIndex({{"kept", Record('v', "newer value")}});
  std::string damaged_key = ArchiveBytes("lost", "value");
  // Flipping a single bit keeps the length of the archive, so only a check of the contents can
  // notice the damage.
  damaged_key[5 + 4] ^= 1;
  std::string damaged_value = ArchiveBytes("also lost", "value");
  damaged_value[0] ^= 1;
  const struct {
    std::string name;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"00_Q1", damaged_key, "Failed to retrieve key, status=kIOError"},
      {"01_Q1", damaged_value, "Archive parse error, status=kCorrupted"},
      {"02_Q1", "too short for a footer", "Archive parse error, status=kInvalidArgument"},
      // An older store of a key that was stored again since.
      {"03_Q1", ArchiveBytes("kept", "stale value"), ") Key has a newer entry"},
  };
  for (const auto& c : cases) {
    WriteTemporary(c.bytes, c.name);
  }
  auto storage = MakeStorage();
  LogCapture log;
  // Discarding leftovers also counts as a repair, even though not one of the four archives was
  // kept.
  EXPECT_EQ(storage->Open().code, StorageStatus::kRepaired);
  for (const auto& c : cases) {
    EXPECT_FALSE(Exists(Temporary(c.name))) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  // Archives dropped because of their contents count as removed. The failed count is for those
  // whose index entry could not be written, as in the next test.
  EXPECT_TRUE(log.Contains(") Finalized temporary files, removed_archives=4, failed_archives=0"));
  // The tmp folder itself has to remain, since is_empty throws for a path that does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(Dir("ARCHIVES/tmp")));
  storage->Close();
  auto index = ReadIndex();
  // The close saves the LRU order beside the entries.
  EXPECT_EQ(index.erase("internal::protected::lru_list"), 1u);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("kept"), Record('v', "newer value"));
}

TEST_F(OnDiskStorageBackgroundTest, ArchiveWhoseEntryCannotBeWrittenIsRemoved) {
  Prepare();
  WriteTemporary(ArchiveBytes("abc", "value"));
  // The .log files are leveldb's write-ahead logs; a failed append there makes the write of the
  // index entry fail.
  env_.Fail(FaultInjectingEnv::Operation::kAppend, ".log");
  auto storage = MakeStorage();
  LogCapture log;
  EXPECT_EQ(storage->Open().code, StorageStatus::kRepaired);
  EXPECT_TRUE(log.Contains(") Failed to add index entry, status=kIOError"));
  EXPECT_TRUE(log.Contains(") Finalized temporary files, removed_archives=0, failed_archives=1"));
  EXPECT_FALSE(Exists(Temporary()));
  // Neither the temporary nor the final file may stay behind, as an archive without an index entry
  // could not be found by its key.
  EXPECT_FALSE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
}

TEST_F(OnDiskStorageBackgroundTest, NoTemporaryArchivesNoLines) {
  Prepare();
  auto storage = MakeStorage();
  LogCapture log;
  // An empty tmp folder is no repair, so the status is plain kOk.
  EXPECT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_FALSE(log.Contains("FinalizeTemporaryFiles"));
}

TEST_F(OnDiskStorageBackgroundTest, FormatDetection) {
  // An index written before the current format, without the marker.
  WriteIndex({{"a-new", Record('v', "value")}, {"b-old", "raw bytes"}});
  {
    auto storage = MakeStorage();
    LogCapture log;
    ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
    const std::string line = "DetectKtzFormat(" + StorageLogLine::Address(storage.get()) + ") Old entry found - b-old";
    // The scan may still be running when Open returns, hence the wait; an empty string means that
    // the line never came. The address in the line ties it to this storage. Keys are visited in
    // order, so "a-new" is passed before "b-old" ends the scan.
    EXPECT_NE(log.WaitForLine([&](const std::string& text) { return text.find(line) != std::string::npos; }), "");
  }
  // One old entry is enough to keep the marker from being written.
  EXPECT_FALSE(Exists(Dir("KTZ_MARKER")));

  // Over an index without old entries the scan writes the marker, which
  // takes effect at the next open.
  std::filesystem::remove_all(Dir());
  WriteIndex({});
  {
    auto storage = MakeStorage();
    ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
    EXPECT_TRUE(WaitFor([&] { return Exists(Dir("KTZ_MARKER")); }));
    // The marker appeared after this storage had opened, so it still works without a reserve. The
    // reserve is made by the next open, which finds the marker in place.
    EXPECT_FALSE(Exists(Dir("RESERVE")));
  }
  LogCapture log;
  EXPECT_EQ(MakeStorage()->Open().code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains(") Disk reserve is initialized."));
}

TEST_F(OnDiskStorageBackgroundTest, SizeEstimation) {
  // No archive file is written, so the estimate rests on the index records alone. The third value
  // does not decode as an entry and adds nothing, and without a marker there is no reserve to
  // count.
  WriteIndex({{"inline", Record('v', "value")},
              {"archived", Record('p', "8b/NzU1ODA0", kNever, 1000)},
              {"raw", "not an entry"}});
  settings_.eviction_policy = kEvictionNone;
  auto storage = MakeStorage();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_EQ(storage->Size(), Accounted("inline", Record('v', "value")) +
                                 Accounted("archived", Record('p', "8b/NzU1ODA0", kNever, 1000)));
}

TEST_F(OnDiskStorageBackgroundTest, SizeEstimationInCompatibilityMode) {
  // A directory of the older layout: no marker, the files counted as they
  // lie in the directory and in the archive sub-folders.
  WriteIndex({{"raw", "value"}});
  WriteFile(Dir("ARCHIVES/00/a.dba"), std::string(300, 'a'));
  WriteFile(Dir("ARCHIVES/ff/b.dba"), std::string(77, 'b'));
  // Lies in a folder that is not one of the two-digit archive folders, so its 1000 bytes must not
  // appear in the sum.
  WriteFile(Dir("ARCHIVES/removed/c.dba"), std::string(1000, 'c'));
  settings_.eviction_policy = kEvictionNone;
  settings_.compatibility_mode = true;
  auto storage = MakeStorage();
  LogCapture log;
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  // Size waits for the estimation to end, which is why the closing log line can be checked without
  // polling.
  const std::uint64_t size = storage->Size();
  std::uint64_t expected = 300 + 77;
  // Only the top level is listed, such as leveldb's own files; the archives are already in the 377
  // bytes above. An index write between the estimate and this loop would change the expected sum.
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
    expected += entry.is_regular_file() ? entry.file_size() : 0;
  }
  EXPECT_EQ(size, expected);
  EXPECT_TRUE(log.Contains("Start size estimation, compatibility_mode=true"));
  EXPECT_TRUE(log.Contains("Size estimation finished, size_bytes=" + std::to_string(size)));
}

// Files whose look at an archive sub-folder runs out of memory away from
// the test's thread: on the walkers of a size estimation.
class WalkersOutOfMemory : public FaultInjectingFileSystem {
 public:
  bool Exists(const std::string& path) override {
    // "ARCHIVES/" has 9 characters and a sub-folder name 2, so the match must start 11 from the
    // end: "ARCHIVES/00" fits, "ARCHIVES/00/a.dba" does not.
    const bool sub_folder = path.find("ARCHIVES/") == path.size() - 11;
    if (sub_folder && std::this_thread::get_id() != test_thread_) {
      throw std::bad_alloc();
    }
    return FaultInjectingFileSystem::Exists(path);
  }

 private:
  // Set when the object is built, so it has to be built on the test's own thread; calls made from
  // there pass through normally.
  const std::thread::id test_thread_ = std::this_thread::get_id();
};

// A walker of the size estimation that runs out of memory (old-format
// folders, counted by several threads) ends the estimation, which fails
// like any other that ran out of memory: the process goes on, every walker
// joined, and the storage stays open.
TEST_F(OnDiskStorageBackgroundTest, AWalkerThatRunsOutOfMemoryFailsTheEstimationNotTheProcess) {
  WriteIndex({{"raw", "value"}});
  WriteFile(Dir("ARCHIVES/00/a.dba"), std::string(300, 'a'));
  settings_.eviction_policy = kEvictionNone;
  // Only this mode walks the archive sub-folders; otherwise the injected failure would not be
  // reached.
  settings_.compatibility_mode = true;
  settings_.file_system = std::make_shared<WalkersOutOfMemory>();
  auto storage = MakeStorage();
  LogCapture log;
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  // Called only to wait for the estimation to end; the value after a failure is not checked.
  storage->Size();
  EXPECT_TRUE(log.Contains("std::bad_alloc"));
  EXPECT_FALSE(log.Contains("Size estimation finished"));
  EXPECT_TRUE(storage->Contains("raw"));
}

TEST_F(OnDiskStorageBackgroundTest, LargeBatchesStartACompaction) {
  Prepare();
  // Whatever the folder holds reaches this limit.
  settings_.max_file_size = 1;
  auto storage = MakeStorage();
  // The storage is never opened here. It only lends its settings, and the index opens the database
  // itself.
  IndexDb index(*storage, Dir(), true, &env_);
  ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
  LogCapture log;
  const std::string address = StorageLogLine::Address(&index);
  auto batch = std::make_unique<leveldb::WriteBatch>();
  batch->Put("key", std::string(8192, 'x'));
  EXPECT_EQ(index.ApplyBatch(std::move(batch)).code, StorageStatus::kOk);
  // The compaction runs on after ApplyBatch has returned, so its closing line is awaited.
  EXPECT_NE(log.WaitForLine([&](const std::string& line) {
    return line.find("ApplyBatch(" + address + ") Compaction complete, time_taken=") != std::string::npos;
  }),
            "");
  EXPECT_TRUE(log.Contains("ApplyBatch(" + address + ") Start compaction"));
  // Holds only if the compacting state ends before the closing line is logged; with the order
  // reversed this check could fail now and then.
  EXPECT_FALSE(index.IsCompacting());
}

TEST_F(OnDiskStorageBackgroundTest, RemoveFilesStopsAtTheFirstFailure) {
  std::vector<std::string> list = {temp_.Join("a"), temp_.Join("stuck"), temp_.Join("c")};
  for (const std::string& file : list) {
    WriteFile(file, "x");
  }
  // The fault strikes once, so the second RemoveFiles below can delete the same file.
  files_->Fail(FaultInjectingFileSystem::Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "busy"), "stuck",
               1);
  LogCapture log;
  EXPECT_EQ(RemoveFiles(*files_, list, "OnDiskStorage::Mutable").code, StorageStatus::kIOError);
  EXPECT_TRUE(log.Contains("RemoveFiles(" + temp_.Join("stuck") + ") Can't remove file, status=kIOError - busy"));
  EXPECT_FALSE(Exists(temp_.Join("a")));
  EXPECT_TRUE(Exists(temp_.Join("c")));
  // After a failure the list is left whole, including "a", which is already deleted. Only a
  // complete success empties it.
  EXPECT_EQ(list.size(), 3u);

  // "a" no longer exists, so it is taken out before the list is used again.
  list.erase(list.begin());
  EXPECT_EQ(RemoveFiles(*files_, list, "OnDiskStorage::Mutable").code, StorageStatus::kOk);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(Exists(temp_.Join("c")));
}

}  // namespace
