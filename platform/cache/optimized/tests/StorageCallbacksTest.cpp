/*
 * Checks the two callbacks that IterateDirectory runs over a folder tree: one adds up file sizes,
 * the other removes files through the given file system.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "platform/cache/optimized/StorageCallbacks.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::MakeFileRemoval;
using tesk::cache::MakeSizeTotal;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;

using StorageCallbacksTest = ArchiveStoreFixture;

TEST_F(StorageCallbacksTest, SizeTotal) {
  std::filesystem::create_directories(dir_.Join("walk/empty"));
  std::uint64_t total = 0;
  EXPECT_EQ(files_->IterateDirectory(dir_.Join("walk"), MakeSizeTotal(total), true, true).code, StorageStatus::kOk);
  EXPECT_EQ(total, 0u);

  WriteFile(dir_.Join("walk/a"), std::string(100, 'a'));
  WriteFile(dir_.Join("walk/empty/b"), std::string(23, 'b'));
  // The callback adds to the caller's variable without resetting it. The first walk left 0, so
  // this one gives 100 + 23 = 123.
  files_->IterateDirectory(dir_.Join("walk"), MakeSizeTotal(total), true, true);
  EXPECT_EQ(total, 123u);
}

TEST_F(StorageCallbacksTest, FileRemovalTriesEveryFile) {
  for (const char* name : {"a", "stuck", "sub/b", "sub/c"}) {
    WriteFile(dir_.Join("walk/") + name, "x");
  }
  files_->Fail(Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "busy"), "stuck");
  // One removal fails, yet the walk goes on and answers kOk: three of the four files go and
  // "stuck" stays.
  EXPECT_EQ(files_->IterateDirectory(dir_.Join("walk"), MakeFileRemoval(files_.get()), true, false).code,
            StorageStatus::kOk);
  EXPECT_EQ(CountFiles(dir_.Join("walk")), 1u);
  EXPECT_TRUE(Exists(dir_.Join("walk/stuck")));
  EXPECT_NE(files_->RemoveDirectory(dir_.Join("walk")).code, StorageStatus::kOk);
}

}  // namespace
