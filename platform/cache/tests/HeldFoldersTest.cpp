#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <leveldb/db.h>

#include "platform/cache/FolderLockEnv.h"
#include "platform/cache/HeldFolders.h"
#include "platform/cache/LevelDbLock.h"
#include "tests/support/TempDirectory.h"

// A database folder held through the process's table: every other open,
// destroy or lock of it in this process is refused as in use, whatever path
// it takes; the holder's lock stays on its file; and the folder is free again
// exactly when the holder lets go.

namespace {
namespace held_folders_test {

using tesk::cache::FolderLockEnv;
using tesk::cache::HeldFolders;
using tesk::cache::LevelDbLock;

/// Whether this process holds a lock on `file`, as the kernel lists it. The
/// file itself is never opened: closing a descriptor of it would drop the
/// lock under test.
bool ThisProcessLocks(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return false;
  }
  const std::string inode = ":" + std::to_string(status.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) {
      words.push_back(word);
    }
    // "1: POSIX  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"
    if (words.size() >= 6 && words[4] == std::to_string(::getpid()) && words[5].size() >= inode.size() &&
        words[5].compare(words[5].size() - inode.size(), inode.size(), inode) == 0) {
      return true;
    }
  }
  return false;
}

TEST(HeldFoldersTest, AHeldFolderIsRefusedByEveryPathAndFreedWhenItsHolderCloses) {
  tesk::test::TempDirectory temp;
  const std::string folder = temp.Join("db");
  std::filesystem::create_directory_symlink(folder, temp.Join("link"));
  FolderLockEnv env(leveldb::Env::Default());
  leveldb::Options options;
  options.env = &env;
  options.create_if_missing = true;
  EXPECT_FALSE(HeldFolders::Holds(folder)) << "no lock file yet";

  leveldb::DB* opened = nullptr;
  ASSERT_TRUE(leveldb::DB::Open(options, folder, &opened).ok());
  std::unique_ptr<leveldb::DB> holder(opened);
  ASSERT_TRUE(holder->Put(leveldb::WriteOptions(), "key", "value").ok());
  const std::string lock_file = folder + "/LOCK";
  ASSERT_TRUE(ThisProcessLocks(lock_file));

  for (const std::string& path : {folder, temp.Join("link"), folder + "/."}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(HeldFolders::Holds(path));
    const LevelDbLock probe(&env, path);
    EXPECT_FALSE(probe.Held());
    EXPECT_TRUE(probe.HeldElsewhere());
    leveldb::DB* second = nullptr;
    const leveldb::Status second_open = leveldb::DB::Open(options, path, &second);
    delete second;
    EXPECT_TRUE(LevelDbLock::TellsOfOwner(second_open, path)) << second_open.ToString();
    const leveldb::Status destroyed = leveldb::DestroyDB(path, options);
    EXPECT_TRUE(LevelDbLock::TellsOfOwner(destroyed, path)) << destroyed.ToString();
    EXPECT_TRUE(ThisProcessLocks(lock_file)) << "the holder's lock";
  }
  std::string value;
  EXPECT_TRUE(holder->Get(leveldb::ReadOptions(), "key", &value).ok());
  EXPECT_EQ(value, "value");

  holder.reset();
  EXPECT_FALSE(ThisProcessLocks(lock_file));
  EXPECT_FALSE(HeldFolders::Holds(folder));
  LevelDbLock again(&env, temp.Join("link"));
  EXPECT_TRUE(again.Held());
  EXPECT_TRUE(HeldFolders::Holds(folder));
  again.Release();
  EXPECT_FALSE(HeldFolders::Holds(folder));
}

}  // namespace held_folders_test
}  // namespace
