/*
 * Exercises Directory against the real file system, checking both what its calls answer and what
 * they leave on disk. Each test builds its tree inside a TempDirectory of its own, so the tests
 * share no files. Failures are expected as false or as an empty listing, not as exceptions.
 * Symbolic links get the closest look, since a removal that followed one would delete data outside
 * the tree it was given.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/utils/Directory.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::utils::Directory;
namespace fs = std::filesystem;

void WriteFile(const std::string& path) { std::ofstream(path) << "x"; }

// Sorted because a directory is read in no fixed order; the tests can then compare with a literal
// list.
std::vector<std::string> Subdirectories(const std::string& path) {
  std::vector<std::string> names;
  Directory::ForEachDirectory(path, [&](const std::string& name) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirectoryTest, CreateMakesMissingParents) {
  const tesk::test::TempDirectory temp;
  EXPECT_TRUE(Directory::Create(temp.Join("t/a/b/c")));
  EXPECT_TRUE(Directory::Exists(temp.Join("t/a/b")));
  EXPECT_TRUE(Directory::Exists(temp.Join("t/a/b/c")));
  EXPECT_TRUE(Directory::Create(temp.Join("t/a/b/c/")));
  EXPECT_TRUE(Directory::Create(temp.Join("t//x/")));
  EXPECT_TRUE(Directory::Exists(temp.Join("t/x")));
  EXPECT_TRUE(Directory::Create(temp.Path()));
  EXPECT_FALSE(Directory::Create(""));

  // A file in the way is no directory, wherever it stands.
  WriteFile(temp.Join("file"));
  EXPECT_FALSE(Directory::Create(temp.Join("file")));
  EXPECT_FALSE(Directory::Create(temp.Join("file/sub")));
  EXPECT_TRUE(Directory::PathExists(temp.Join("file")));
  EXPECT_FALSE(Directory::Exists(temp.Join("file")));
  EXPECT_FALSE(Directory::PathExists(temp.Join("missing")));
}

TEST(DirectoryTest, CreateRelativePathAndConcurrently) {
  const tesk::test::TempDirectory temp;
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process, so it is put back before the threads start
  // and before temp goes. The checks in between are EXPECT, which carry on after a failure and so
  // still reach the restore.
  fs::current_path(temp.Path());
  EXPECT_TRUE(Directory::Create("r/s/t"));
  EXPECT_TRUE(Directory::Exists("r/s/t"));
  fs::current_path(previous);

  std::vector<std::thread> threads;
  // Elements are char because std::vector<bool> packs bits, and threads writing neighbouring
  // results would then race.
  std::vector<char> results(8, 0);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is copied because the loop goes on changing it. All eight threads want the same missing
    // levels, so a level that another thread made in the meantime must still count as success.
    threads.emplace_back([&, i] { results[i] = Directory::Create(temp.Join("p/q/r/s/t/u")) ? 1 : 0; });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 8);
}

TEST(DirectoryTest, RemoveDeletesTheTreeButNothingBehindLinks) {
  const tesk::test::TempDirectory temp;
  ASSERT_TRUE(Directory::Create(temp.Join("t/a/b")));
  ASSERT_TRUE(Directory::Create(temp.Join("outside/keep")));
  WriteFile(temp.Join("outside/keep/file"));
  WriteFile(temp.Join("t/a/readonly"));
  // On POSIX, deleting a file needs write permission on its directory, not on the file, so mode
  // 0444 must not stop the removal.
  ASSERT_EQ(::chmod(temp.Join("t/a/readonly").c_str(), 0444), 0);
  WriteFile(temp.Join("t/a/b/file"));
  fs::create_directory_symlink(temp.Join("outside"), temp.Join("t/a/link"));
  fs::create_symlink(temp.Join("outside/keep/file"), temp.Join("t/filelink"));

  EXPECT_TRUE(Directory::Remove(temp.Join("t")));
  EXPECT_FALSE(Directory::PathExists(temp.Join("t")));
  EXPECT_TRUE(fs::exists(temp.Join("outside/keep/file")));

  EXPECT_FALSE(Directory::Remove(temp.Join("t")));
  EXPECT_FALSE(Directory::Remove(""));
  EXPECT_FALSE(Directory::Remove(temp.Join("outside/keep/file")));  // a file is no tree
  EXPECT_TRUE(fs::exists(temp.Join("outside/keep/file")));
}

TEST(DirectoryTest, RemoveOfALinkRemovesOnlyTheLink) {
  const tesk::test::TempDirectory temp;
  ASSERT_TRUE(Directory::Create(temp.Join("target/inner")));
  fs::create_directory_symlink(temp.Join("target"), temp.Join("link"));
  // Both spellings pass through the link and end at the target directory, so they are refused and
  // the target stays whole.
  EXPECT_FALSE(Directory::Remove(temp.Join("link/.")));
  EXPECT_FALSE(Directory::Remove(temp.Join("link/inner/..")));
  EXPECT_TRUE(Directory::Exists(temp.Join("target/inner")));
  // A trailing '/' would resolve the link; it must still be the link that goes.
  EXPECT_TRUE(Directory::Remove(temp.Join("link/")));
  // symlink_status looks at the link itself, so a link left behind would be noticed even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Join("link"))));
  EXPECT_TRUE(Directory::Exists(temp.Join("target/inner")));
}

TEST(DirectoryTest, RemoveHandlesPathsLongerThanOldBuffers) {
  const tesk::test::TempDirectory temp;
  std::string deep = temp.Join("root");
  const std::string segment(60, 'd');
  // Ten segments of 61 characters, slash included, add 610, so the path passes 600 whatever the
  // temporary root is, while each single name stays short enough for common file systems.
  for (int i = 0; i < 10; ++i) {
    deep += "/" + segment;
  }
  ASSERT_GT(deep.size(), 600u);
  ASSERT_TRUE(Directory::Create(deep));
  WriteFile(deep + "/file");
  EXPECT_TRUE(Directory::Remove(temp.Join("root")));
  EXPECT_FALSE(Directory::PathExists(temp.Join("root")));
}

TEST(DirectoryTest, ForEachDirectoryListsSubdirectoriesOnly) {
  const tesk::test::TempDirectory temp;
  ASSERT_TRUE(Directory::Create(temp.Join(".hidden")));
  ASSERT_TRUE(Directory::Create(temp.Join("plain")));
  WriteFile(temp.Join("file"));
  EXPECT_EQ(Subdirectories(temp.Path()), (std::vector<std::string>{".hidden", "plain"}));
  EXPECT_TRUE(Subdirectories(temp.Join(".hidden")).empty());
  EXPECT_TRUE(Subdirectories(temp.Join("missing")).empty());
  EXPECT_TRUE(Subdirectories(temp.Join("file")).empty());
}

TEST(DirectoryTest, IsReadOnly) {
  // Tests run as root, for whom writing is never refused by a mode: only the
  // answers for writable paths and a missing one can be checked here.
  const tesk::test::TempDirectory temp;
  WriteFile(temp.Join("file"));
  EXPECT_FALSE(Directory::IsReadOnly(temp.Path()));
  EXPECT_FALSE(Directory::IsReadOnly(temp.Join("file")));
  // False is also the answer for a missing path, so it does not prove that a write would succeed.
  EXPECT_FALSE(Directory::IsReadOnly(temp.Join("missing")));
  EXPECT_FALSE(Directory::IsReadOnly(""));
}

}  // namespace
