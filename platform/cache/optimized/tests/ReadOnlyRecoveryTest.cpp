#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "platform/cache/optimized/tests/tools/IndexLogWriterRecords.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"

// A writer of the index database is killed where records are only in its
// write-ahead logs; a read-only open of what it left must find every record
// that a writable open would, and leave every file as it was.

namespace {
namespace read_only_recovery {

namespace records = tesk::test::index_log_writer;
using tesk::cache::CacheError;
using tesk::cache::kOpenReadOnly;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

/// Names of the files that differ between two snapshots.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string names;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end() || found->second != bytes) {
      names += name + " ";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) {
      names += name + " (new) ";
    }
  }
  return names;
}

/// The leveldb files of a snapshot whose names end with `ending`.
int CountEnding(const std::map<std::string, std::string>& files, const std::string& ending) {
  int count = 0;
  for (const auto& [name, bytes] : files) {
    count += name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
  }
  return count;
}

class ReadOnlyRecoveryTest : public OnDiskStorageFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  /// Runs the writer until it stops at `stop`, kills it and answers how
  /// many records it had written.
  int KillWriter(const std::string& stop) {
    const std::string output = temp_.Join("writer.out");
    tesk::test::ChildProgram program;
    program.arguments = {TESK_TOOL_INDEX_LOG_WRITER, Dir(), stop};
    program.output_path = output;
    const pid_t child = tesk::test::StartChild(program);
    EXPECT_GT(child, 0);
    if (child <= 0) {
      return 0;
    }
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.rfind("ready ", 0) != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text = ReadFile(output);
    }
    ::kill(child, SIGKILL);
    EXPECT_EQ(tesk::test::WaitForChild(child), -1) << "the writer ended before its kill: " << text;
    EXPECT_EQ(text.rfind("ready ", 0), 0u) << "the writer said: " << text;
    return text.rfind("ready ", 0) == 0 ? std::stoi(text.substr(6)) : 0;
  }
};

TEST_P(ReadOnlyRecoveryTest, AReadOnlyOpenFindsEveryRecordAndChangesNoFile) {
  const std::string stop = GetParam();
  std::filesystem::create_directories(Dir("ARCHIVES"));
  const int written = KillWriter(stop);
  ASSERT_GT(written, 0);
  const auto before = Snapshot();
  // The kill left what the stop names: one log, or an older log beside the
  // newer one with no table, or with a table the manifest does not list.
  EXPECT_EQ(CountEnding(before, ".log"), stop == "log" ? 1 : 2);
  EXPECT_EQ(CountEnding(before, ".ldb"), stop == "table" ? 1 : 0);

  {
    auto storage = MakeStorage(Kind::Protected);
    const CacheError opened = storage->Open(kOpenReadOnly);
    ASSERT_EQ(opened.code, StorageStatus::kOk) << opened.message;
    int found = 0;
    for (int i = 0; i < written; ++i) {
      const std::string value = Value(*storage, records::RecordKey(i));
      EXPECT_EQ(value, records::RecordPayload(i)) << records::RecordKey(i);
      found += value == records::RecordPayload(i);
    }
    EXPECT_EQ(found, written);
    storage->Close();
  }
  EXPECT_EQ(Differences(before, Snapshot()), "");

  // What a writable open recovers is the same.
  const auto recovered = ReadIndex();
  EXPECT_EQ(recovered.size(), static_cast<std::size_t>(written));
}

// The environment could make a database in memory; a read-only open makes
// none, and a folder without one answers corrupted as ever.
class ReadOnlyOpenTest : public OnDiskStorageFixture {};

TEST_F(ReadOnlyOpenTest, AFolderWithoutDatabaseGetsNone) {
  std::filesystem::create_directories(Dir("ARCHIVES"));
  const auto before = Snapshot();
  LogCapture log;
  auto storage = MakeStorage(Kind::Protected);
  const CacheError opened = storage->Open(kOpenReadOnly);
  EXPECT_EQ(opened.code, StorageStatus::kCorrupted) << opened.message;
  EXPECT_TRUE(log.Contains(") Cache couldn't be created, assume corruption"));
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, ReadOnlyRecoveryTest, ::testing::Values("log", "flush", "table"));

}  // namespace read_only_recovery
}  // namespace
