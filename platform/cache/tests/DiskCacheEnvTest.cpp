/*
 * Checks two leveldb environments that wrap a base one: DiskCacheSizeLimitEnv, which keeps a
 * running byte count of a folder, and ReadOnlyEnv, which holds changes in memory and leaves the
 * disk alone. The free helpers write, read and list through whichever environment they are given,
 * so a test can put the same question to the wrapper and to the disk. The last test runs a real
 * database through ReadOnlyEnv, then opens it from disk to show that nothing there changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "platform/cache/DiskCacheSizeLimitEnv.h"
#include "platform/cache/ReadOnlyEnv.h"
#include "platform/cache/tests/WriteFile.h"
#include "tests/support/FaultInjectingEnv.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::DiskCacheSizeLimitEnv;
using tesk::cache::ReadOnlyEnv;
using tesk::test::FaultInjectingEnv;
using tesk::test::TempDirectory;
namespace fs = std::filesystem;

using tesk::test::WriteFile;

/// Creates a file through `env` and appends `bytes` to it.
leveldb::Status Write(leveldb::Env& env, const std::string& path, const std::string& bytes) {
  leveldb::WritableFile* raw = nullptr;
  leveldb::Status status = env.NewWritableFile(path, &raw);
  if (!status.ok()) {
    return status;
  }
  const std::unique_ptr<leveldb::WritableFile> file(raw);
  // The steps run only while the status is ok, so the caller gets the first failure. Close is
  // called by hand because an error in the file's destructor could not be reported.
  status = file->Append(bytes);
  if (status.ok()) {
    status = file->Sync();
  }
  if (status.ok()) {
    status = file->Close();
  }
  return status;
}

// The attribute sits on a separate declaration because GCC rejects it on a definition. It lets the
// compiler check the arguments from the third on against the format in the second.
void LogTo(leveldb::Logger* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(leveldb::Logger* logger, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  logger->Logv(format, args);
  va_end(args);
}

// googletest builds a new fixture for each test, so tests share no folder. The default environment
// belongs to leveldb and must not be deleted.
class DiskCacheEnvTest : public ::testing::Test {
 protected:
  TempDirectory temp_;
  leveldb::Env* base_ = leveldb::Env::Default();
};

TEST_F(DiskCacheEnvTest, SizeLimitEnvCountsTheFolder) {
  EXPECT_EQ(DiskCacheSizeLimitEnv(base_, temp_.Path(), true).Size(), 0u);
  // A folder that does not exist counts as empty; building the environment over it is no error.
  EXPECT_EQ(DiskCacheSizeLimitEnv(base_, temp_.Join("missing"), true).Size(), 0u);

  // These two files bypass the environment, so the 30 below (10 + 20) can only come from looking
  // at the folder itself.
  WriteFile(temp_.Join("000005.ldb"), std::string(10, 'a'));
  WriteFile(temp_.Join("MANIFEST-000002"), std::string(20, 'b'));
  DiskCacheSizeLimitEnv env(base_, temp_.Path(), true);
  EXPECT_EQ(env.Size(), 30u);

  // From here the count follows the calls: 30 + 100 = 130, less 10 is 120, less 20 is 100.
  ASSERT_TRUE(Write(env, temp_.Join("000007.ldb"), std::string(100, 'c')).ok());
  EXPECT_EQ(env.Size(), 130u);
  ASSERT_TRUE(env.RemoveFile(temp_.Join("000005.ldb")).ok());
  EXPECT_EQ(env.Size(), 120u);
  // DeleteFile is leveldb's older name for RemoveFile; a removal by either name has to lower the
  // count.
  ASSERT_TRUE(env.DeleteFile(temp_.Join("MANIFEST-000002")).ok());
  EXPECT_EQ(env.Size(), 100u);
  EXPECT_FALSE(fs::exists(temp_.Join("MANIFEST-000002")));
}

TEST_F(DiskCacheEnvTest, LogFilesAreDroppedWithoutImmediateFlush) {
  // With false as the last argument a write to a ".log" name reports success, yet leaves no file
  // and adds nothing to the count.
  DiskCacheSizeLimitEnv dropping(base_, temp_.Path(), false);
  ASSERT_TRUE(Write(dropping, temp_.Join("000003.log"), std::string(50, 'l')).ok());
  EXPECT_FALSE(fs::exists(temp_.Join("000003.log")));
  EXPECT_EQ(dropping.Size(), 0u);
  // Only the ending ".log" counts; the info log "LOG" and tables are real.
  ASSERT_TRUE(Write(dropping, temp_.Join("LOG"), std::string(5, 'i')).ok());
  ASSERT_TRUE(Write(dropping, temp_.Join("000004.ldb"), std::string(7, 't')).ok());
  EXPECT_TRUE(fs::exists(temp_.Join("LOG")));
  EXPECT_EQ(fs::file_size(temp_.Join("000004.ldb")), 7u);
  EXPECT_EQ(dropping.Size(), 12u);

  // A second environment over the same folder starts from the 12 bytes already there, then adds
  // the 50 of a log that is now really written.
  DiskCacheSizeLimitEnv flushing(base_, temp_.Path(), true);
  ASSERT_TRUE(Write(flushing, temp_.Join("000009.log"), std::string(50, 'l')).ok());
  EXPECT_EQ(fs::file_size(temp_.Join("000009.log")), 50u);
  EXPECT_EQ(flushing.Size(), 12u + 50u);
}

TEST_F(DiskCacheEnvTest, RemovingAFileOfUnknownSizeCountsNothingButRemoves) {
  WriteFile(temp_.Join("a.ldb"), std::string(40, 'a'));
  FaultInjectingEnv faulty(base_);
  DiskCacheSizeLimitEnv env(&faulty, temp_.Path(), true);
  ASSERT_EQ(env.Size(), 40u);
  // The fault is set only after the count has reached 40. The removal then cannot learn the file's
  // size, so it subtracts nothing: the file goes, the count stays at 40.
  faulty.Fail(FaultInjectingEnv::Operation::kGetFileSize, "a.ldb");
  ASSERT_TRUE(env.RemoveFile(temp_.Join("a.ldb")).ok());
  EXPECT_FALSE(fs::exists(temp_.Join("a.ldb")));
  EXPECT_EQ(env.Size(), 40u);
}

TEST_F(DiskCacheEnvTest, CountNeverWrapsBelowZero) {
  // A file that grew outside the count, as one opened for appending does.
  DiskCacheSizeLimitEnv env(base_, temp_.Path(), true);
  ASSERT_TRUE(Write(env, temp_.Join("x.ldb"), "abc").ok());
  // The count holds 3 while the file now has 1000 bytes. Subtracting 1000 from an unsigned 3 would
  // wrap to a huge number, so the count has to stop at 0.
  WriteFile(temp_.Join("x.ldb"), std::string(1000, 'x'));
  ASSERT_TRUE(env.RemoveFile(temp_.Join("x.ldb")).ok());
  EXPECT_EQ(env.Size(), 0u);
}

/// The whole content of `path` as `env` shows it, or the read's status.
std::string ReadThroughEnv(leveldb::Env& env, const std::string& path) {
  leveldb::SequentialFile* raw = nullptr;
  const leveldb::Status status = env.NewSequentialFile(path, &raw);
  if (!status.ok()) {
    return status.ToString();
  }
  const std::unique_ptr<leveldb::SequentialFile> file(raw);
  std::string text;
  char scratch[3];
  leveldb::Slice part;
  // Small reads, so that one crosses from the real bytes to the written ones.
  while (file->Read(sizeof(scratch), &part, scratch).ok() && !part.empty()) {
    // The slice need not point into `scratch`, so the bytes are taken from `part`. An empty slice
    // marks the end of the file.
    text.append(part.data(), part.size());
  }
  return text;
}

std::string ReadAtThroughEnv(leveldb::Env& env, const std::string& path, std::uint64_t offset, std::size_t n) {
  leveldb::RandomAccessFile* raw = nullptr;
  if (!env.NewRandomAccessFile(path, &raw).ok()) {
    return "<missing>";
  }
  const std::unique_ptr<leveldb::RandomAccessFile> file(raw);
  std::string scratch(n, '\0');
  leveldb::Slice part;
  EXPECT_TRUE(file->Read(offset, n, &part, scratch.data()).ok());
  // `part` may point into `scratch`, which dies on return, so the bytes are copied out. A range
  // running past the end gives a shorter text.
  return part.ToString();
}

/// The names in `dir` as `env` lists them, sorted, without "." and "..".
std::vector<std::string> ChildrenThroughEnv(leveldb::Env& env, const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_TRUE(env.GetChildren(dir, &names).ok());
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; }),
              names.end());
  // GetChildren promises no order, and callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// What the read-only environment writes stays in memory and reads back;
// the disk keeps every byte and file as it was.
TEST_F(DiskCacheEnvTest, ReadOnlyEnvKeepsWhatItWritesInMemory) {
  WriteFile(temp_.Join("keep"), "bytes");
  WriteFile(temp_.Join("old"), "old!");
  // Lists through the base environment, so it shows the real folder whatever ReadOnlyEnv holds.
  // The list taken here is compared again at the end of the test.
  const auto disk = [&] { return ChildrenThroughEnv(*base_, temp_.Path()); };
  const std::vector<std::string> on_disk = disk();
  ReadOnlyEnv env(base_, 1000);
  EXPECT_EQ(env.Size(), 0u);

  ASSERT_TRUE(Write(env, temp_.Join("new"), "data").ok());
  EXPECT_TRUE(env.FileExists(temp_.Join("new")));
  EXPECT_EQ(ReadThroughEnv(env, temp_.Join("new")), "data");
  EXPECT_EQ(ReadAtThroughEnv(env, temp_.Join("new"), 1, 10), "ata");

  // Appending to a real file: its bytes, then the appended ones.
  leveldb::WritableFile* raw = nullptr;
  ASSERT_TRUE(env.NewAppendableFile(temp_.Join("keep"), &raw).ok());
  // This handle stays open to the end of the test, which is why the memory count further down does
  // not fall when the file is removed.
  const std::unique_ptr<leveldb::WritableFile> appendable(raw);
  ASSERT_TRUE(appendable->Append("+more").ok());
  EXPECT_EQ(ReadThroughEnv(env, temp_.Join("keep")), "bytes+more");
  // Offset 3 with 4 bytes spans the seam: "es" comes from the disk, "+m" from memory.
  EXPECT_EQ(ReadAtThroughEnv(env, temp_.Join("keep"), 3, 4), "es+m");
  std::uint64_t size = 0;
  ASSERT_TRUE(env.GetFileSize(temp_.Join("keep"), &size).ok());
  EXPECT_EQ(size, 10u);
  // Only written bytes are charged: 4 for "data" and 5 for "+more", not the 5 that "keep" has on
  // disk.
  EXPECT_EQ(env.MemoryUsed(), 4u + 5u);

  // Renames and removals, of memory files and of real ones, show here only.
  ASSERT_TRUE(env.RenameFile(temp_.Join("new"), temp_.Join("CURRENT")).ok());
  ASSERT_TRUE(env.RenameFile(temp_.Join("old"), temp_.Join("older")).ok());
  EXPECT_EQ(ReadThroughEnv(env, temp_.Join("CURRENT")), "data");
  EXPECT_EQ(ReadThroughEnv(env, temp_.Join("older")), "old!");
  EXPECT_FALSE(env.FileExists(temp_.Join("old")));
  EXPECT_TRUE(env.RemoveFile(temp_.Join("keep")).ok());
  EXPECT_TRUE(env.RemoveFile(temp_.Join("older")).ok());
  // The file is still on disk, so the environment must remember the removal; falling through to
  // the base would find it again.
  EXPECT_TRUE(env.RemoveFile(temp_.Join("keep")).IsNotFound());
  EXPECT_FALSE(env.FileExists(temp_.Join("keep")));
  EXPECT_TRUE(env.GetFileSize(temp_.Join("keep"), &size).IsNotFound());
  leveldb::SequentialFile* none = nullptr;
  EXPECT_TRUE(env.NewSequentialFile(temp_.Join("old"), &none).IsNotFound());
  EXPECT_EQ(ChildrenThroughEnv(env, temp_.Path()), std::vector<std::string>{"CURRENT"});
  // The appender still holds the removed file's memory.
  EXPECT_EQ(env.MemoryUsed(), 4u + 5u);

  // Starts as a non-null dummy so that the null below proves LockFile set it. UnlockFile must then
  // accept that null.
  leveldb::FileLock* lock = reinterpret_cast<leveldb::FileLock*>(1);
  EXPECT_TRUE(env.LockFile(temp_.Join("LOCK"), &lock).ok());
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(env.UnlockFile(lock).ok());
  leveldb::Logger* logger = nullptr;
  ASSERT_TRUE(env.NewLogger(temp_.Join("LOG"), &logger).ok());
  const std::unique_ptr<leveldb::Logger> owned(logger);
  LogTo(logger, "nothing %d", 1);

  EXPECT_EQ(disk(), on_disk);
  std::ifstream kept(temp_.Join("keep"));
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "bytes");
}

// Writes past the memory limit fail; memory of removed files comes back.
TEST_F(DiskCacheEnvTest, ReadOnlyEnvRefusesWritesPastItsMemoryLimit) {
  ReadOnlyEnv env(base_, 10);
  ASSERT_TRUE(Write(env, temp_.Join("a"), "123456").ok());
  // 6 bytes are in use, so 5 more would make 11 against a limit of 10. The refused bytes are not
  // charged, and the count stays at 6.
  const leveldb::Status refused = Write(env, temp_.Join("b"), "12345");
  EXPECT_TRUE(refused.IsIOError()) << refused.ToString();
  EXPECT_EQ(env.MemoryUsed(), 6u);
  ASSERT_TRUE(env.RemoveFile(temp_.Join("a")).ok());
  EXPECT_EQ(env.MemoryUsed(), 0u);
  // Exactly 10 bytes fit: the limit itself is still allowed.
  EXPECT_TRUE(Write(env, temp_.Join("b"), "1234567890").ok());

  // The limit for a database folder follows its logs and manifests.
  fs::create_directories(temp_.Join("db"));
  WriteFile(temp_.Join("db/000003.log"), std::string(100, 'l'));
  WriteFile(temp_.Join("db/MANIFEST-000002"), std::string(10, 'm'));
  WriteFile(temp_.Join("db/000004.ldb"), std::string(1000, 't'));
  // The sum is a base of 4 MiB, plus four times the 100 log bytes, plus twice the 10 manifest
  // bytes. The 1000-byte table adds nothing, and a folder that does not exist gets the base alone.
  EXPECT_EQ(ReadOnlyEnv::MemoryLimitFor(*base_, temp_.Join("db")), (4u << 20) + 400u + 20u);
  EXPECT_EQ(ReadOnlyEnv::MemoryLimitFor(*base_, temp_.Join("missing")), 4u << 20);
}

TEST_F(DiskCacheEnvTest, CompactionThroughReadOnlyEnvKeepsTheDatabase) {
  const std::string path = temp_.Join("db");
  {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, path, &raw).ok());
    const std::unique_ptr<leveldb::DB> db(raw);
    // Several table files, so that a compaction has inputs to replace.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 50; ++i) {
        // Every round overwrites the same 50 keys, with 'a', 'b' and then 'c', so only 'c' values
        // may be seen at the end.
        ASSERT_TRUE(db->Put(leveldb::WriteOptions(), "key" + std::to_string(i), std::string(100, 'a' + round)).ok());
      }
      // An empty key as both bounds covers none of the stored keys, so no tables are merged, but
      // leveldb still flushes its memory table first. Null bounds, as used further down, mean the
      // whole key range.
      const leveldb::Slice nothing;
      db->CompactRange(&nothing, &nothing);
    }
  }
  const auto list_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = list_files();

  // Declared outside the block because leveldb does not own its environment, which must outlive
  // the database.
  ReadOnlyEnv env(base_, ReadOnlyEnv::MemoryLimitFor(*base_, path));
  {
    leveldb::Options options;
    options.env = &env;
    // Makes leveldb append to the existing log and manifest where it can, which takes the path of
    // appending to real files.
    options.reuse_logs = true;
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, path, &raw).ok());
    const std::unique_ptr<leveldb::DB> db(raw);
    db->CompactRange(nullptr, nullptr);
  }
  // Compared before the plain open below, which writes to the folder itself.
  EXPECT_EQ(list_files(), before);

  leveldb::DB* raw = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), path, &raw).ok());
  const std::unique_ptr<leveldb::DB> db(raw);
  for (int i = 0; i < 50; ++i) {
    std::string value;
    ASSERT_TRUE(db->Get(leveldb::ReadOptions(), "key" + std::to_string(i), &value).ok()) << i;
    EXPECT_EQ(value, std::string(100, 'c'));
  }
}

}  // namespace
