/*
 * Checks the surveys of a store: the search for damaged archives and the list of temporary ones
 * left in "tmp". GetInconsistentArchives scans whatever folder it is given, while IsConsistent
 * applies the same idea to the manager's own store and leaves out "removed". Results are sorted
 * before comparison, since directory order is not fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::ArchiveManager;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;
using tesk::test::LogCapture;

using ArchiveManagerScanTest = ArchiveStoreFixture;

TEST_F(ArchiveManagerScanTest, FindsDamagedArchives) {
  EXPECT_TRUE(manager_->IsConsistent());
  EXPECT_TRUE(ArchiveManager::GetInconsistentArchives(*files_, Archives(), false).empty());

  Put("good", "value");
  WriteFile(Archives("01/empty.dba"), "");
  WriteFile(Archives("02/short.dba"), "not an archive");
  const std::string damaged_path = Archives("03/damaged.dba");
  // The damaged file is a copy of a real archive with one bit of its value flipped. It therefore
  // opens normally and fails at the data check, which gives "Archive is damaged" instead of
  // "Failed to open".
  std::string damaged = ReadFile(Archives(Put("x", "value") + ".dba"));
  damaged[0] ^= 1;
  WriteFile(damaged_path, damaged);
  WriteFile(Archives("tmp/03_broken.dbatmp"), "never scanned");

  LogCapture log;
  auto all = ArchiveManager::GetInconsistentArchives(*files_, Archives(), false);
  std::sort(all.begin(), all.end());
  const std::vector<std::string> expected = {Archives("01/empty.dba"), Archives("02/short.dba"), damaged_path};
  EXPECT_EQ(all, expected);
  EXPECT_TRUE(log.Contains("GetInconsistentArchives(" + Archives("01/empty.dba") +
                           ") Failed to open, status=kInvalidArgument - Archive is invalid"));
  EXPECT_TRUE(log.Contains("GetInconsistentArchives(" + damaged_path + ") Archive is damaged"));

  // With true the scan stops at its first find, so one of the three damaged archives is returned.
  EXPECT_EQ(ArchiveManager::GetInconsistentArchives(*files_, Archives(), true).size(), 1u);
  EXPECT_FALSE(manager_->IsConsistent());
}

TEST_F(ArchiveManagerScanTest, ArchivesAwaitingDeletionDoNotCount) {
  Put("good", "value");
  WriteFile(Archives("removed/damaged.dba"), "no footer here");
  EXPECT_TRUE(manager_->IsConsistent());
  // The scan of a folder as such still sees it.
  EXPECT_EQ(ArchiveManager::GetInconsistentArchives(*files_, Archives(), false).size(), 1u);
}

TEST_F(ArchiveManagerScanTest, TemporaryArchives) {
  auto listed = manager_->GetTemporaryArchives();
  ASSERT_TRUE(listed.IsSuccessful());
  EXPECT_TRUE(listed.GetResult().empty());

  // Two of these four files qualify: the extension must be ".dbatmp" and the file must lie below
  // "tmp", at any depth. The third has the wrong extension and the fourth the wrong folder.
  WriteFile(Archives("tmp/ab_cd.dbatmp"), "");
  WriteFile(Archives("tmp/deeper/ef_gh.dbatmp"), "");
  WriteFile(Archives("tmp/ab_cd.dba"), "");
  WriteFile(Archives("8b/elsewhere.dbatmp"), "");
  listed = manager_->GetTemporaryArchives();
  ASSERT_TRUE(listed.IsSuccessful());
  auto paths = listed.MoveResult();
  std::sort(paths.begin(), paths.end());
  const std::vector<std::string> expected = {Archives("tmp/ab_cd.dbatmp"), Archives("tmp/deeper/ef_gh.dbatmp")};
  EXPECT_EQ(paths, expected);
  // A temporary name carries its sub-folder before the underscore, so "ab_cd" leads back to the
  // index path "ab/cd".
  EXPECT_EQ(manager_->GetIndexPath(paths.front(), true), "ab/cd");

  // A store whose folder vanished lists nothing, and fails nothing.
  std::filesystem::remove_all(Archives());
  EXPECT_TRUE(manager_->IsConsistent());
  listed = manager_->GetTemporaryArchives();
  EXPECT_TRUE(listed.IsSuccessful());
  EXPECT_TRUE(listed.GetResult().empty());
}

}  // namespace
