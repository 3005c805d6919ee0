#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/ReservedKeys.h"
#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

// A storage whose process runs short of threads or descriptors: the open or
// the step that met the shortage fails, naming it, holds nothing after it,
// and writes nothing it did not read.

namespace {
using tesk::cache::CacheError;
using tesk::cache::ReservedKeys;
using tesk::test::FaultInjectingEnv;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

class OnDiskStorageResourceTest : public OnDiskStorageFixture {
 protected:
  // An evicting storage, which keeps its LRU order and writes its memory
  // table out at close: what it stored lies in table files afterwards.
  OnDiskStorageResourceTest() { settings_.max_disk_storage = 64u << 20; }

  /// A closed storage holding protected and unprotected records, its
  /// protected-key list and its LRU order.
  void PrepareLists() {
    auto storage = OpenStorage();
    for (const char* key : {"p::1", "p::2", "other"}) {
      ASSERT_EQ(storage->Put(key, Bytes(100), kNever).code, StorageStatus::kOk);
    }
    ASSERT_TRUE(storage->Protect({"p::"}));
  }
};

TEST_F(OnDiskStorageResourceTest, AThreadRefusedAtTheOpenIsNamedAndTheFolderOpensAgain) {
  Prepare();
  env_.Fail(FaultInjectingEnv::Operation::kStartThread, {}, -1, EAGAIN);
  LogCapture log;
  auto storage = MakeStorage();
  const CacheError refused = storage->Open();
  EXPECT_EQ(refused.code, StorageStatus::kIOError);
  EXPECT_NE(refused.message.find(std::strerror(EAGAIN)), std::string::npos) << refused.message;
  EXPECT_FALSE(storage->IsValid());
  EXPECT_TRUE(log.Contains(") Failed to init index db, index_init_result=kIOError"));
  EXPECT_TRUE(log.Contains(std::strerror(EAGAIN)));

  // Nothing of the refused open stays held: the same process opens the
  // folder once a thread can be had.
  env_.Heal();
  const CacheError opened = storage->Open();
  EXPECT_EQ(opened.code, StorageStatus::kOk) << opened.message;
  EXPECT_EQ(storage->Put("key", Bytes(10), kNever).code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "key"), std::string(10, 'x'));
}

// The thread a compaction needs is had at the open: a write that fills the
// memory table and a full compaction go on while no thread can be started.
TEST_F(OnDiskStorageResourceTest, WritesAndCompactionsNeedNoNewThread) {
  settings_.max_chunk_size = 4096;
  auto storage = OpenStorage();
  env_.Fail(FaultInjectingEnv::Operation::kStartThread, {}, -1, EAGAIN);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(storage->Put("key" + std::to_string(i), Bytes(1000), kNever).code, StorageStatus::kOk) << i;
  }
  storage->Compact();
  EXPECT_FALSE(storage->RefusedWrite().has_value());
  storage->Close();
  env_.Heal();

  storage = OpenStorage();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Value(*storage, "key" + std::to_string(i)), std::string(1000, 'x')) << i;
  }
}

// A list read whole at the open and written back later is never taken for
// absent when its read fails: the open fails with the system's reason and
// the stored list stays as it was, for the next open to read.
TEST_F(OnDiskStorageResourceTest, AListThatDoesNotReadFailsTheOpenAndStaysAsItWas) {
  struct Case {
    const char* name;
    bool persist_protected_keys;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"protected-key list", true, ") Failed to read the list, status=kIOError"},
      {"LRU order", false, ") Failed to read the order, status=kIOError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Dir());
    settings_.persist_protected_keys = c.persist_protected_keys;
    PrepareLists();
    const std::map<std::string, std::string> before = ReadIndex();
    ASSERT_EQ(before.count(std::string(ReservedKeys::kLruListKey)), 1u);
    ASSERT_EQ(before.count(std::string(ReservedKeys::kProtectedDataKey)), c.persist_protected_keys ? 1u : 0u);

    env_.Fail(FaultInjectingEnv::Operation::kNewRandomAccessFile, ".ldb", -1, EMFILE);
    LogCapture log;
    auto storage = MakeStorage();
    const CacheError refused = storage->Open();
    EXPECT_EQ(refused.code, StorageStatus::kIOError);
    EXPECT_NE(refused.message.find(std::strerror(EMFILE)), std::string::npos) << refused.message;
    EXPECT_FALSE(storage->IsValid());
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    // The refused open wrote nothing: a protection or a store after it
    // changes nothing either.
    EXPECT_FALSE(storage->Protect({"q::"}));
    EXPECT_NE(storage->Put("q::1", Bytes(10), kNever).code, StorageStatus::kOk);
    env_.Heal();
    storage.reset();
    EXPECT_EQ(ReadIndex(), before);

    storage = OpenStorage();
    EXPECT_EQ(storage->IsProtectedKey("p::1"), c.persist_protected_keys);
    EXPECT_EQ(Value(*storage, "other"), std::string(100, 'x'));
  }
}

// leveldb's own messages end in a newline: the log's lines carry none.
TEST_F(OnDiskStorageResourceTest, TheDatabaseLibrarysLinesCarryNoTrailingNewline) {
  PrepareLists();
  LogCapture log;
  // Reopening replays and writes out files: leveldb tells of both.
  OpenStorage();
  const std::vector<std::string> lines = log.Lines();
  int library_lines = 0;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.empty()) << "a blank line in the log";
    library_lines += line.find(" LevelDb - ") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(library_lines, 0);
}

}  // namespace
