/*
 * Exercises the ways archives leave a store: Remove, which renames one archive into "removed"
 * instead of deleting it, and Destroy, which deletes the whole "ARCHIVES" tree. The recursive
 * search by file extension is checked as well. Most tests use the fixture's manager_ over files_,
 * a file system that counts calls and can be told to fail. The batch test brings its own file
 * system, which notes the thread of each deletion.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/StorageLogLine.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::cache::ArchiveManager;
using tesk::cache::CacheError;
using tesk::cache::FileSystemPosix;
using tesk::cache::IndexEntry;
using tesk::cache::StorageLogLine;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;
using tesk::test::LogCapture;
using tesk::test::TempDirectory;

using ArchiveManagerRemovalTest = ArchiveStoreFixture;

TEST_F(ArchiveManagerRemovalTest, RemoveMovesTheArchiveAside) {
  const std::string index_path = Put("abc", "value");
  // The output starts with a marker, so a failed call that clears or fills it can be told from one
  // that leaves it alone.
  std::string removed = "kept";
  ASSERT_EQ(manager_->Remove(Entry(index_path), removed).code, StorageStatus::kOk);
  EXPECT_EQ(removed, Archives("removed/NzU1ODA0.dba"));
  EXPECT_FALSE(Exists(Archives("8b/NzU1ODA0.dba")));
  // Remove takes the archive and leaves its sub-folder in place, even when that is now empty.
  EXPECT_TRUE(std::filesystem::is_directory(Archives("8b")));
  // The value stands at the start of the archive file, ahead of the footer, so five bytes are
  // enough to recognise it.
  EXPECT_EQ(ReadFile(removed).substr(0, 5), "value");

  // Gone already.
  removed = "kept";
  LogCapture log;
  const CacheError gone = manager_->Remove(Entry(index_path), removed);
  EXPECT_EQ(gone.code, StorageStatus::kNotFound);
  EXPECT_EQ(gone.message, "File not found");
  EXPECT_EQ(removed, "kept");
  EXPECT_TRUE(log.Contains("Remove(" + StorageLogLine::Address(manager_.get()) +
                           ", 8b/NzU1ODA0) Remove failed, status=kNotFound - File not found"));
}

TEST_F(ArchiveManagerRemovalTest, RemoveRefusals) {
  WriteFile(dir_.Join("x/y.dba"), "outside");
  // The two parsing messages show which check refused. "8b/" has nothing after the slash and fails
  // at the base name, while "../../x/y" has the base name "y" and gets as far as the check of the
  // whole path.
  const RecordCase cases[] = {
      {"inline entry", Record("8b/NzU1ODA0", 'v'), StorageStatus::kInvalidArgument, "Invalid IndexEntry provided"},
      {"no slash", Record("8bNzU1ODA0"), StorageStatus::kUnknown, "IndexEntry base file name parsing error"},
      {"trailing slash", Record("8b/"), StorageStatus::kUnknown, "IndexEntry base file name parsing error"},
      {"short 'p' record", std::string("!ZTKp") + std::string(11, '\x01'), StorageStatus::kUnknown,
       "IndexEntry base file name parsing error"},
      {"outside the store", Record("../../x/y"), StorageStatus::kUnknown, "IndexEntry file path parsing error"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string removed = "kept";
    // Decode has to accept each of these records, the short one included, since its result is
    // taken unchecked. The refusal under test is that of Remove.
    const CacheError status = manager_->Remove(IndexEntry::Decode(c.record).GetResult(), removed);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(removed, "kept");
  }
  // A refusal has to come before the disk is touched, so no rename may even have been tried.
  EXPECT_EQ(files_->Calls(Operation::kRenameFile), 0);
  EXPECT_TRUE(Exists(dir_.Join("x/y.dba")));
}

TEST_F(ArchiveManagerRemovalTest, AFileOfTheSameNameInRemovedDoesNotBlockRemoval) {
  // Two keys whose archives share a name in different sub-folders: the
  // second is removed while the first still waits in "removed".
  WriteFile(Archives("8b/NzU1ODA0.dba"), "first");
  WriteFile(Archives("77/NzU1ODA0.dba"), "second");
  std::string first;
  std::string second;
  ASSERT_EQ(manager_->Remove(Entry("8b/NzU1ODA0"), first).code, StorageStatus::kOk);
  ASSERT_EQ(manager_->Remove(Entry("77/NzU1ODA0"), second).code, StorageStatus::kOk);
  EXPECT_EQ(first, Archives("removed/NzU1ODA0.dba"));
  // The plain name is taken by the first archive, so the sub-folder goes in front of it:
  // "77/NzU1ODA0" becomes "77_NzU1ODA0.dba".
  EXPECT_EQ(second, Archives("removed/77_NzU1ODA0.dba"));
  EXPECT_EQ(ReadFile(first), "first");
  EXPECT_EQ(ReadFile(second), "second");

  // Left-overs under both names (a crash before their deletion): the
  // second one is garbage and makes room.
  WriteFile(Archives("77/NzU1ODA0.dba"), "third");
  std::string third;
  ASSERT_EQ(manager_->Remove(Entry("77/NzU1ODA0"), third).code, StorageStatus::kOk);
  EXPECT_EQ(third, Archives("removed/77_NzU1ODA0.dba"));
  EXPECT_EQ(ReadFile(third), "third");
  // Making room touches the prefixed name alone. The file under the plain name came from another
  // sub-folder and keeps its content.
  EXPECT_EQ(ReadFile(first), "first");
}

/// Records on which thread each file was removed.
class RecordingFileSystem : public FileSystemPosix {
 public:
  // Counts the call for the current thread before deleting, so failed deletions count too. The
  // inner scope drops the lock before the real deletion, which lets several threads delete at the
  // same time.
  tesk::cache::CacheError RemoveFile(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      ++removals_[std::this_thread::get_id()];
    }
    return FileSystemPosix::RemoveFile(path);
  }

  std::size_t RemovedOn(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    // For a thread that removed nothing, the lookup inserts a zero and returns it, which the case
    // without files relies on.
    return removals_[thread];
  }

  std::size_t RemovedElsewhere(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [id, count] : removals_) {
      total += id == thread ? 0 : count;
    }
    return total;
  }

 private:
  // Guards removals_, because Destroy may delete from several threads at once.
  std::mutex mutex_;
  std::map<std::thread::id, std::size_t> removals_;
};

// The first 1000 files are deleted on the calling thread and the rest on others: 1001 files leave
// 1 for elsewhere, and 2500 leave 1500.
TEST(ArchiveManagerDestroyTest, DeletesEverythingInBatches) {
  struct Case {
    std::size_t files;
    std::size_t off_thread;
  };
  for (const Case& c : {Case{0, 0}, Case{1000, 0}, Case{1001, 1}, Case{2500, 1500}}) {
    SCOPED_TRACE(c.files);
    TempDirectory dir;
    auto files = std::make_shared<RecordingFileSystem>();
    tesk::cache::OptimizedCacheSettings settings;
    settings.file_system = files;
    { ArchiveManager manager(settings, dir.Path()); }
    // Archives in sub-folders, removed and temporary ones, and a stray file.
    for (std::size_t i = 0; i < c.files; ++i) {
      // The index modulo five spreads the files evenly, 200 to each place for 1000 files.
      // "tmp/3f_" is a folder plus the start of a name, so file 3 becomes "tmp/3f_f3.dba", and the
      // empty entry puts file 4 straight into "ARCHIVES".
      const char* folders[] = {"3f/", "a0/", "removed/", "tmp/3f_", ""};
      std::filesystem::create_directories(dir.Join("ARCHIVES/3f"));
      std::filesystem::create_directories(dir.Join("ARCHIVES/a0"));
      ArchiveStoreFixture::WriteFile(dir.Join("ARCHIVES/") + folders[i % 5] + "f" + std::to_string(i) + ".dba", "");
    }
    // An empty sub-folder holds no file that would lead Destroy to it, yet it has to go for
    // "ARCHIVES" to disappear.
    std::filesystem::create_directories(dir.Join("ARCHIVES/ff"));
    EXPECT_EQ(ArchiveManager::Destroy(dir.Path(), *files).code, StorageStatus::kOk);
    EXPECT_FALSE(std::filesystem::exists(dir.Join("ARCHIVES")));
    EXPECT_EQ(files->RemovedOn(std::this_thread::get_id()), std::min<std::size_t>(c.files, 1000));
    EXPECT_EQ(files->RemovedElsewhere(std::this_thread::get_id()), c.off_thread);
  }
}

TEST_F(ArchiveManagerRemovalTest, DestroyGoesOnPastWhatItCannotDelete) {
  Put("abc", "value");
  Put("other", "value");
  const std::string stuck = Archives("8b/NzU1ODA0.dba");
  // The fault is bound to this one archive name, so the archive of "other" can still be deleted.
  files_->Fail(Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "Device busy"), "NzU1ODA0");
  // Destroy is static and works on the folder alone, so the manager is let go first.
  manager_.reset();
  LogCapture log;
  const CacheError status = ArchiveManager::Destroy(dir_.Path(), *files_);
  EXPECT_NE(status.code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains("Destroy: failed to remove file, filepath='" + stuck + "', error='kIOError - Device busy'"));
  // The stuck file keeps its sub-folder from being empty, so one failed deletion leads to a second
  // report for "8b".
  EXPECT_TRUE(log.Contains("Destroy: failed to remove directory, path='" + Archives("8b") + "'"));
  EXPECT_EQ(CountFiles(Archives()), 1u);
  EXPECT_TRUE(Exists(stuck));

  // A later call finishes the job.
  files_->Heal();
  EXPECT_EQ(ArchiveManager::Destroy(dir_.Path(), *files_).code, StorageStatus::kOk);
  EXPECT_FALSE(Exists(Archives()));

  // Without "ARCHIVES": the two working folders are reported, and the
  // result is the failure to remove the missing folder.
  LogCapture again;
  EXPECT_NE(ArchiveManager::Destroy(dir_.Path(), *files_).code, StorageStatus::kOk);
  EXPECT_TRUE(again.Contains("removed_folder_path='" + Archives("removed") + "'"));
  EXPECT_TRUE(again.Contains("temp_folder_path='" + Archives("tmp") + "'"));
  EXPECT_TRUE(Exists(dir_.Path()));
}

TEST_F(ArchiveManagerRemovalTest, ListFilesWithExtension) {
  for (const char* file : {"a.dba", "a.dbatmp", "a.DBA", "deep/er/b.dba", ".dba", "c.dba.old"}) {
    WriteFile(dir_.Join("list/") + file, "");
  }
  auto found = ArchiveManager::ListFilesWithExtension(*files_, dir_.Join("list"), ".dba");
  // The order of the listing is not part of the contract, so it is sorted. A dot sorts before
  // letters, which puts "list/.dba" first.
  std::sort(found.begin(), found.end());
  // The extension must match the end of the name exactly and in the same case, at any depth. A
  // file named just ".dba" counts, while "c.dba.old" does not.
  const std::vector<std::string> expected = {dir_.Join("list/.dba"), dir_.Join("list/a.dba"),
                                             dir_.Join("list/deep/er/b.dba")};
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(ArchiveManager::ListFilesWithExtension(*files_, dir_.Join("missing"), ".dba").empty());
}

}  // namespace
