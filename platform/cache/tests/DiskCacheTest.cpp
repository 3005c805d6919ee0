/*
 * Drives DiskCache against real leveldb folders and checks its results, its error codes and the
 * lines it logs. Most tests seed a database, close it, then open the same path under other
 * options, faults or damage, and read back what survived. A folder can be held by one open
 * database at a time, so inner blocks and Close calls decide when the next open may succeed.
 * Failures come from a FaultInjectingEnv handed to the cache or from files spoilt by hand, and
 * LogCapture shows steps that no return value reveals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include "platform/cache/DiskCache.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::DiskCache;
using tesk::cache::kOpenDefault;
using tesk::cache::kOpenReadOnly;
using tesk::cache::OpenOptions;
using tesk::cache::StorageSettings;
using tesk::client::ErrorCode;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;
using OpenResult = DiskCache::OpenResult;
namespace fs = std::filesystem;

// leveldb applies a batch in the order of its records, so if a key is repeated the last value
// wins.
std::unique_ptr<leveldb::WriteBatch> Batch(const std::vector<std::pair<std::string, std::string>>& records) {
  auto batch = std::make_unique<leveldb::WriteBatch>();
  for (const auto& [key, value] : records) {
    batch->Put(key, value);
  }
  return batch;
}

// A failed read turns into its message in angle brackets, such as "<Resource not found>", so one
// comparison covers both the value and the error.
std::string Text(const DiskCache::ReadResult& read) {
  return read.IsSuccessful() ? std::string(read.GetResult()->begin(), read.GetResult()->end())
                             : "<" + read.GetError().GetMessage() + ">";
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets two listings be compared as a whole.
  std::sort(names.begin(), names.end());
  return names;
}

class DiskCacheTest : public ::testing::Test {
 protected:
  // Passes `path_` both as the data folder and as the versioned path. Tests that need the two to
  // differ, or another folder, call DiskCache::Open themselves. `settings_` is read at the call,
  // so a test must change it before opening.
  OpenResult Open(DiskCache& cache, OpenOptions options = kOpenDefault, bool repair = true) {
    return cache.Open(path_, path_, settings_, options, repair);
  }

  /// A database at the path holding the records, closed again.
  void Seed(const std::vector<std::pair<std::string, std::string>>& records) {
    // The cache is local so that its destructor closes the database; otherwise the test's own open
    // would find the folder in use. A failed ASSERT here leaves only this helper, not the calling
    // test.
    DiskCache cache;
    ASSERT_EQ(Open(cache), OpenResult::Success);
    ASSERT_TRUE(cache.ApplyBatch(Batch(records)).IsSuccessful());
  }

  TempDirectory temp_;
  // Must stay below `temp_`: members are initialized in the order of declaration, and this one
  // uses it.
  std::string path_ = temp_.Join("db");
  StorageSettings settings_;
};

TEST_F(DiskCacheTest, StatusMapping) {
  struct Case {
    leveldb::Status status;
    ErrorCode code;
  };
  // The OK row pins the case of a status that is no error: it maps to kUnknown. The message is
  // leveldb's own text in every row, and none asks for a retry.
  for (const Case& c : {Case{leveldb::Status::NotFound("x"), ErrorCode::kNotFound},
                        Case{leveldb::Status::Corruption("x"), ErrorCode::kCacheIO},
                        Case{leveldb::Status::NotSupported("x"), ErrorCode::kBadRequest},
                        Case{leveldb::Status::InvalidArgument("x"), ErrorCode::kInvalidArgument},
                        Case{leveldb::Status::IOError("x"), ErrorCode::kCacheIO},
                        Case{leveldb::Status::OK(), ErrorCode::kUnknown}}) {
    const tesk::client::ApiError error = DiskCache::ToApiError(c.status);
    EXPECT_EQ(error.GetErrorCode(), c.code) << c.status.ToString();
    EXPECT_EQ(error.GetMessage(), c.status.ToString());
    EXPECT_EQ(error.GetHttpStatus(), -9);
    EXPECT_FALSE(error.ShouldRetry());
  }
}

TEST_F(DiskCacheTest, ReadsWritesAndRemovals) {
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  EXPECT_TRUE(cache.LastOpenError().IsSuccessful());
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"a::1", "one"}, {"a::2", "two"}, {"b", "bee"}, {"empty", ""}})).IsSuccessful());

  EXPECT_EQ(Text(cache.Get("a::1")), "one");
  // An empty value reads as missing, yet the key is there.
  const auto empty = cache.Get("empty");
  EXPECT_FALSE(empty.IsSuccessful());
  EXPECT_EQ(empty.GetError().GetErrorCode(), ErrorCode::kNotFound);
  EXPECT_EQ(empty.GetError().GetMessage(), "Resource not found");
  EXPECT_TRUE(cache.Contains("empty"));
  // "a::" is only a prefix of stored keys. A seek to it would land on "a::1", so the lookup has to
  // compare the whole key.
  EXPECT_FALSE(cache.Contains("a::"));
  EXPECT_EQ(Text(cache.Get("a::")), "<Resource not found>");

  // Starts at 99 so that the 0 below proves the call sets it even when there was nothing to
  // remove.
  std::uint64_t removed = 99;
  EXPECT_TRUE(cache.Remove("missing", removed).IsSuccessful());
  EXPECT_EQ(removed, 0u);
  EXPECT_TRUE(cache.Remove("b", removed).IsSuccessful());
  // The number is bytes of key and value, not records: 1 for "b" and 3 for "bee".
  EXPECT_EQ(removed, 4u);
  EXPECT_FALSE(cache.Contains("b"));

  // A filter that keeps everything removes nothing.
  EXPECT_TRUE(cache.RemoveKeysWithPrefix("", removed, [](const std::string&) { return true; }).IsSuccessful());
  EXPECT_EQ(removed, 0u);
  std::vector<std::string> seen;
  EXPECT_TRUE(cache
                  .RemoveKeysWithPrefix("a::", removed,
                                        [&](const std::string& key) {
                                          seen.push_back(key);
                                          return key == "a::2";
                                        })
                  .IsSuccessful());
  // The filter sees the keys under the prefix in key order, and none outside it.
  EXPECT_EQ(seen, (std::vector<std::string>{"a::1", "a::2"}));
  // Only "a::1" went: 4 bytes of key and 3 of "one".
  EXPECT_EQ(removed, 7u);
  EXPECT_FALSE(cache.Contains("a::1"));
  EXPECT_TRUE(cache.Contains("a::2"));

  EXPECT_TRUE(cache.RemoveKeysWithPrefix("", removed).IsSuccessful());
  // An empty prefix matches all keys. What is left is "a::2" with "two", 7 bytes, and "empty" with
  // no value, 5 bytes.
  EXPECT_EQ(removed, 7u + 5u);
  EXPECT_FALSE(cache.Contains("empty"));
}

// A read with a size hint takes an iterator, one without leveldb's point
// read into a reused buffer: both answer every key alike, from the memory
// table and from table files, and a long value read first leaves nothing
// behind in a short one read after it.
TEST_F(DiskCacheTest, BothReadFormsAnswerAlike) {
  const std::string big(20000, 'b');
  const std::string bigger(300000, 'c');
  Seed({{"small", "one"}, {"big", big}, {"bigger", bigger}, {"empty", ""}, {"gone", "x"}});
  for (const bool reopened : {false, true}) {
    DiskCache cache;
    ASSERT_EQ(Open(cache), OpenResult::Success);
    // Only the first pass makes changes. The second opens the folder again and must find the same
    // removal and the same new value, now read back from disk.
    if (!reopened) {
      std::uint64_t removed = 0;
      ASSERT_TRUE(cache.Remove("gone", removed).IsSuccessful());
      ASSERT_TRUE(cache.ApplyBatch(Batch({{"small", "two"}})).IsSuccessful());
    }
    const struct {
      const char* key;
      std::string expected;
    } cases[] = {{"bigger", bigger},
                 {"small", "two"},
                 {"big", big},
                 {"small", "two"},
                 {"empty", "<Resource not found>"},
                 {"gone", "<Resource not found>"},
                 {"missing", "<Resource not found>"}};
    for (const auto& c : cases) {
      // Zero means no hint. The other value, 1048576, is larger than the longest stored value of
      // 300000 bytes.
      for (const std::size_t hint : {std::size_t{0}, std::size_t{1} << 20}) {
        EXPECT_EQ(Text(cache.Get(c.key, hint)), c.expected)
            << c.key << " hint " << hint << (reopened ? " reopened" : "");
      }
    }
  }
}

TEST_F(DiskCacheTest, ClosedCacheAnswersPreconditionFailed) {
  DiskCache cache;
  LogCapture log;
  const auto get = cache.Get("k");
  EXPECT_EQ(get.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(get.GetError().GetMessage(), "Precondition failed");
  // Contains has no way to report an error, so a closed cache simply answers false.
  EXPECT_FALSE(cache.Contains("k"));
  const auto batch = cache.ApplyBatch(Batch({{"k", "v"}}));
  EXPECT_EQ(batch.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(batch.GetError().GetMessage(), "Database is not initialized");
  std::uint64_t removed = 0;
  EXPECT_EQ(cache.Remove("k", removed).GetError().GetMessage(), "Precondition failed");
  EXPECT_EQ(cache.RemoveKeysWithPrefix("k", removed).GetError().GetMessage(), "Precondition failed");
  EXPECT_EQ(cache.NewIterator(leveldb::ReadOptions()), nullptr);
  EXPECT_EQ(cache.Size(), 0u);
  // Compact returns nothing; without a database the call only has to come back.
  cache.Compact();
  // The wording is not uniform: RemoveKeysWithPrefix logs "uninitialized" where the others log
  // "not initialized". Changing a message in the cache means changing it here.
  for (const std::string line :
       {"DiskCache - Get: Database is not initialized", "DiskCache - ApplyBatch: Database is not initialized",
        "DiskCache - Remove: Database is not initialized", "DiskCache - NewIterator: Database is not initialized",
        "DiskCache - RemoveKeysWithPrefix: Database is uninitialized",
        "DiskCache - Size: Database is not initialized"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }

  ASSERT_EQ(Open(cache), OpenResult::Success);
  // A null batch gives the same error code as a closed cache; only the message tells the two
  // apart.
  const auto null_batch = cache.ApplyBatch(nullptr);
  EXPECT_EQ(null_batch.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(null_batch.GetError().GetMessage(), "Batch can't be null");
  EXPECT_TRUE(log.Contains("DiskCache - ApplyBatch: Batch is null"));
}

TEST_F(DiskCacheTest, OnlyTheLostFolderMayStandBesideTheDatabase) {
  // "lost" is the folder in which leveldb's repair sets files aside, so a database that was once
  // repaired has to open with it present.
  fs::create_directories(temp_.Join("db/lost"));
  {
    DiskCache cache;
    EXPECT_EQ(Open(cache), OpenResult::Success);
  }
  fs::create_directories(temp_.Join("db/x"));
  fs::create_directories(temp_.Join("db/y"));
  LogCapture log;
  DiskCache cache;
  EXPECT_EQ(Open(cache), OpenResult::Fail);
  // Both folders must be logged, so the scan may not stop at the first one it finds.
  EXPECT_TRUE(log.Contains("DiskCache - Open: unexpected directory found, path='" + path_ + "/x'"));
  EXPECT_TRUE(log.Contains("DiskCache - Open: unexpected directory found, path='" + path_ + "/y'"));
  EXPECT_FALSE(log.Contains("path='" + path_ + "/lost'"));
  // A refused open leaves the cache closed, hence no iterator.
  EXPECT_EQ(cache.NewIterator(leveldb::ReadOptions()), nullptr);
}

TEST_F(DiskCacheTest, ReadOnlyOpenOfAMissingDatabase) {
  {
    DiskCache cache;
    LogCapture log;
    // Without the repair flag a read-only open does not create a database. The folder itself does
    // exist afterwards, as listing it would throw otherwise.
    EXPECT_EQ(Open(cache, kOpenReadOnly, false), OpenResult::Postponed);
    EXPECT_TRUE(log.Contains("DiskCache - Open: failed, initialize attempt postponed, cache_path='" + path_ + "'"));
    EXPECT_TRUE(Files(path_).empty());
  }
  DiskCache cache;
  // With the flag set, the same read-only open creates an empty database, as the CURRENT file
  // shows.
  EXPECT_EQ(Open(cache, kOpenReadOnly, true), OpenResult::Success);
  EXPECT_FALSE(cache.Contains("anything"));
  EXPECT_TRUE(fs::exists(temp_.Join("db/CURRENT")));
}

TEST_F(DiskCacheTest, ReadOnlyOpenRefusesChangesAndLeavesTheFilesAlone) {
  Seed({{"k1", "v1"}, {"k2", "v2"}});
  const std::vector<std::string> files = Files(path_);

  DiskCache cache;
  ASSERT_EQ(Open(cache, kOpenReadOnly), OpenResult::Success);
  EXPECT_EQ(Text(cache.Get("k1")), "v1");

  LogCapture log;
  const auto write = cache.ApplyBatch(Batch({{"k3", "v3"}}));
  EXPECT_EQ(write.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(write.GetError().GetHttpStatus(), -9);
  // Starts at 7 so that the 0 below shows a refused removal still resets the count.
  std::uint64_t removed = 7;
  const auto remove = cache.Remove("k1", removed);
  EXPECT_EQ(remove.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(cache.RemoveKeysWithPrefix("k", removed).GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  cache.Compact();
  // Compact gives no result, so the absent log line is the sign that a read-only cache skipped it.
  EXPECT_FALSE(log.Contains("Compacting database started"));
  EXPECT_FALSE(cache.Contains("k3"));
  EXPECT_EQ(Text(cache.Get("k1")), "v1");
  cache.Close();

  // This compares names only; the writable open below checks that the records are still intact.
  EXPECT_EQ(Files(path_), files);
  DiskCache writable;
  ASSERT_EQ(Open(writable), OpenResult::Success);
  EXPECT_EQ(Text(writable.Get("k1")), "v1");
  EXPECT_EQ(Text(writable.Get("k2")), "v2");
}

TEST_F(DiskCacheTest, CorruptedDatabase) {
  Seed({{"kept", "value"}});
  // CURRENT names the manifest that leveldb starts from, so garbage in it makes the open fail as
  // corruption while the records stay in their files. The temporary stream closes at the end of
  // the statement, before the open reads the file.
  std::ofstream(temp_.Join("db/CURRENT"), std::ios::trunc) << "garbage";

  LogCapture log;
  {
    DiskCache cache;
    EXPECT_EQ(Open(cache, kOpenDefault, false), OpenResult::Corrupted);
    // This line is logged although repair is off, so it does not prove that one ran; the
    // "RepairCache: repaired" line below does.
    EXPECT_TRUE(log.Contains("DiskCache - Open: failed, attempting repair, error=Corruption"));
    EXPECT_TRUE(log.Contains("DiskCache - Open: cache corrupted, cache_path='" + path_ + "'"));
    DiskCache read_only;
    // Read-only wins over the repair flag: the damage is reported and the files are left for the
    // writable open below.
    EXPECT_EQ(Open(read_only, kOpenReadOnly, true), OpenResult::Corrupted);
  }
  DiskCache cache;
  // A repaired open has its own result, distinct from Success, though the cache is just as usable:
  // the old record reads and a new one can be written.
  EXPECT_EQ(Open(cache, kOpenDefault, true), OpenResult::Repaired);
  EXPECT_TRUE(log.Contains("DiskCache - RepairCache: repaired - " + path_));
  EXPECT_EQ(Text(cache.Get("kept")), "value");
  EXPECT_TRUE(cache.ApplyBatch(Batch({{"more", "x"}})).IsSuccessful());
}

TEST_F(DiskCacheTest, InputOutputFailures) {
  Seed({{"k", "v"}});
  // Declared before the cache so that it is destroyed after it; the cache goes on using this
  // environment while it is open.
  FaultInjectingEnv faulty;
  faulty.Fail(FaultInjectingEnv::Operation::kNewSequentialFile, "CURRENT");
  LogCapture log;
  DiskCache cache(&faulty);
  // The same CURRENT file that gives Corrupted when its content is bad gives IOError when it
  // cannot be read.
  EXPECT_EQ(Open(cache, kOpenDefault, false), OpenResult::IOError);
  EXPECT_TRUE(log.Contains("DiskCache - Open: IO error, cache_path='" + path_ + "'"));

  faulty.Heal();
  // Has the cache write real log files, which gives the append fault below something to hit.
  settings_.enforce_immediate_flush = true;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  // Set after the open, so that it strikes the batch and not the log writes of opening.
  faulty.Fail(FaultInjectingEnv::Operation::kAppend, ".log", 1);
  const auto write = cache.ApplyBatch(Batch({{"a", "b"}}));
  EXPECT_FALSE(write.IsSuccessful());
  EXPECT_EQ(write.GetError().GetErrorCode(), ErrorCode::kCacheIO);
  EXPECT_NE(write.GetError().GetMessage().find("injected fault"), std::string::npos);
  EXPECT_TRUE(log.Contains("DiskCache - ApplyBatch: failed, status=IO error"));
}

// The database's background thread is had at the open: one the system
// refuses fails the open with its reason, and holds nothing; once a thread
// can be had the same process opens the folder, and later writes and
// compactions need no new thread.
TEST_F(DiskCacheTest, AThreadRefusedAtTheOpenIsNamedAndTheFolderOpensAgain) {
  Seed({{"k", "v"}});
  FaultInjectingEnv faulty;
  // EAGAIN is what the system returns when it can start no more threads; its text must show up in
  // the log.
  faulty.Fail(FaultInjectingEnv::Operation::kStartThread, {}, -1, EAGAIN);
  LogCapture log;
  DiskCache cache(&faulty);
  EXPECT_EQ(Open(cache), OpenResult::IOError);
  EXPECT_FALSE(cache.LastOpenError().IsSuccessful());
  EXPECT_EQ(cache.LastOpenError().GetError().GetErrorCode(), ErrorCode::kCacheIO);
  EXPECT_TRUE(log.Contains("DiskCache - Open: IO error, cache_path='" + path_ + "'"));
  EXPECT_TRUE(log.Contains(std::strerror(EAGAIN)));

  faulty.Heal();
  // The same object opens the same folder, so the failed attempt may not have kept leveldb's lock
  // on it.
  ASSERT_EQ(Open(cache), OpenResult::Success);
  // Refusing threads again after the open turns any later attempt to start one into a failure of
  // the steps below.
  faulty.Fail(FaultInjectingEnv::Operation::kStartThread, {}, -1, EAGAIN);
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"a", "b"}})).IsSuccessful());
  cache.Compact();
  EXPECT_EQ(Text(cache.Get("k")), "v");
  EXPECT_EQ(Text(cache.Get("a")), "b");
}

TEST_F(DiskCacheTest, NoLogFilesWithoutImmediateFlushYetNothingLostAtClose) {
  // The limit is 1 TiB, far above what a hundred short records take, so size plays no part here.
  settings_.max_disk_storage = 1ull << 40;
  settings_.enforce_immediate_flush = false;
  {
    DiskCache cache;
    ASSERT_EQ(Open(cache), OpenResult::Success);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(cache.ApplyBatch(Batch({{"key" + std::to_string(i), "value" + std::to_string(i)}})).IsSuccessful());
    }
    // Listed while the cache is still open, since a log could be gone again after closing. There
    // is no Close call either: the destructor has to write the records out.
    for (const std::string& name : Files(path_)) {
      EXPECT_FALSE(name.ends_with(".log")) << name;
    }
  }
  // The writes lived only in the memory table; closing wrote them out.
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Text(cache.Get("key" + std::to_string(i))), "value" + std::to_string(i)) << i;
  }
  for (const std::string& name : Files(path_)) {
    EXPECT_FALSE(name.ends_with(".log")) << name;
  }
}

TEST_F(DiskCacheTest, SizeLimitStartsBackgroundCompactions) {
  // A limit of zero is passed by the first record, so every write calls for a compaction.
  settings_.max_disk_storage = 0;
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  LogCapture log;
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"k", "v"}})).IsSuccessful());
  // The second write has to wait for this line. Made while the first compaction still runs, it
  // might start none of its own, and the count of 2 would fail.
  EXPECT_FALSE(log.WaitForLine([](const std::string& line) {
                    return line.ends_with("DiskCache - Compacting database finished");
                  }).empty());
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"k2", "v2"}})).IsSuccessful());
  // The lines are counted after Close, so the second start must have been logged by the time it
  // returns.
  cache.Close();
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.ends_with("DiskCache - Compacting database started");
                          }),
            2);
}

TEST_F(DiskCacheTest, SizeCountsTheKeysFromZeroUpToZ) {
  // Without this a value of one repeated letter would shrink to almost nothing in the tables, and
  // the last check would fail.
  settings_.compression = 0;
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  const std::string big(200'000, 'x');
  // All three keys lie outside the range in ASCII order: '!' comes before '0', while "zz" and "{"
  // come after "z". Some 600,000 bytes are stored, yet Size stays under 10,000.
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"!below", big}, {"zz", big}, {"{", big}})).IsSuccessful());
  // leveldb's size estimate covers table files and may leave out recent writes, so the records are
  // moved into tables first.
  cache.Compact();
  EXPECT_LT(cache.Size(), 10'000u);
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"middle", big}})).IsSuccessful());
  cache.Compact();
  EXPECT_GT(cache.Size(), 100'000u);
}

TEST_F(DiskCacheTest, ClearRemovesTheFolder) {
  Seed({{"k", "v"}});
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  // Called on an open cache: the folder goes as a whole, and afterwards the cache answers as a
  // closed one does. A cache that was never opened also reports success.
  EXPECT_TRUE(cache.Clear());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(cache.Contains("k"));
  EXPECT_TRUE(DiskCache().Clear());
}

TEST_F(DiskCacheTest, OpenOfAnOpenCacheMovesToTheNewFolder) {
  Seed({{"first", "1"}});
  DiskCache cache;
  ASSERT_EQ(Open(cache), OpenResult::Success);
  const std::string other = temp_.Join("other");
  // No Close comes first; Open itself has to let go of the old folder. The last open of `path_`
  // shows that the first database was released and kept its record.
  ASSERT_EQ(cache.Open(other, other, settings_, kOpenDefault, true), OpenResult::Success);
  EXPECT_FALSE(cache.Contains("first"));
  ASSERT_TRUE(cache.ApplyBatch(Batch({{"second", "2"}})).IsSuccessful());
  cache.Close();
  ASSERT_EQ(Open(cache), OpenResult::Success);
  EXPECT_TRUE(cache.Contains("first"));
}

TEST_F(DiskCacheTest, AnotherVersionedPathDestroysTheDatabaseInTheDataFolder) {
  Seed({{"old", "1"}});
  const std::string versioned = temp_.Join("v2");
  DiskCache cache;
  // Here the two paths differ. The database found in the data folder is destroyed, not moved, so
  // "old" is gone and an empty one starts under the versioned path.
  ASSERT_EQ(cache.Open(path_, versioned, settings_, kOpenDefault, true), OpenResult::Success);
  EXPECT_FALSE(fs::exists(temp_.Join("db/CURRENT")));
  EXPECT_FALSE(cache.Contains("old"));
  EXPECT_TRUE(fs::exists(versioned + "/CURRENT"));
}

}  // namespace

namespace {

// A second opener of a database in use gets leveldb's lock error. That is no
// damage: the open fails, and the owner's data stays whole and readable.
TEST_F(DiskCacheTest, DatabaseInUseIsNeverRepaired) {
  // leveldb refuses a second lock within one process too, so two caches in this test can stand for
  // two processes.
  DiskCache owner;
  ASSERT_EQ(Open(owner), OpenResult::Success);
  ASSERT_TRUE(owner.ApplyBatch(Batch({{"kept", "value"}})).IsSuccessful());
  // leveldb's own open attempt rotates its text log; the data files matter.
  const auto data_files = [this] {
    auto names = Files(path_);
    // Drops names that begin with "LOG", such as "LOG" and "LOG.old". "LOCK" does not match and
    // stays in the comparison.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("LOG", 0) == 0; }),
                names.end());
    return names;
  };
  const auto files_before = data_files();

  LogCapture capture;
  DiskCache second;
  EXPECT_EQ(Open(second), OpenResult::InUse);
  EXPECT_TRUE(capture.Contains("Open: the cache folder is in use by another process, not opened"));
  EXPECT_FALSE(capture.Contains("attempting repair"));
  EXPECT_FALSE(capture.Contains("RepairCache: repaired"));
  // A repair would have left this folder behind, so its absence backs up the two log checks above.
  EXPECT_FALSE(fs::exists(path_ + "/lost"));
  EXPECT_EQ(data_files(), files_before);
  EXPECT_EQ(Text(owner.Get("kept")), "value");
  ASSERT_TRUE(owner.ApplyBatch(Batch({{"more", "data"}})).IsSuccessful());
  // The owner must close first, or this last open would be answered with InUse as well.
  owner.Close();

  DiskCache reopened;
  ASSERT_EQ(Open(reopened), OpenResult::Success);
  EXPECT_EQ(Text(reopened.Get("kept")), "value");
  EXPECT_EQ(Text(reopened.Get("more")), "data");
}

}  // namespace
