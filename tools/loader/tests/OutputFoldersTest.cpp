/*
 * Checks the helpers that build output paths and create their folders on demand, the file size
 * guard and the comma join. The folder tests run inside a temporary working directory because the
 * paths are relative. Each passes its own stream and checks that only a failed folder creation is
 * printed there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/TempDirectory.h"
#include "tools/loader/OutputFolders.h"
#include "tools/loader/tests/LoaderTestSupport.h"

namespace {

using sorv::maps::ulvo::CacheRootPath;
using sorv::maps::ulvo::FileExceedsSize;
using sorv::maps::ulvo::GeoDataPath;
using sorv::maps::ulvo::JoinWithComma;
using sorv::maps::ulvo::RawDataPath;
using sorv::maps::ulvo::test::ScopedWorkingDirectory;
using sorv::maps::ulvo::test::WriteWholeFile;

TEST(OutputFoldersTest, FoldersAreMadeOnceAndPathsJoined) {
  tesk::test::TempDirectory folder;
  ScopedWorkingDirectory inside(folder.Path());
  std::ostringstream out;
  EXPECT_EQ(CacheRootPath(), "./diskcache/");
  EXPECT_EQ(GeoDataPath("isa.geojson", out), "./geodata/isa.geojson");
  EXPECT_TRUE(std::filesystem::is_directory("geodata"));
  // The second call finds the folder present; that is no failure, so nothing is printed.
  EXPECT_EQ(GeoDataPath("data.geojson", out), "./geodata/data.geojson");
  EXPECT_EQ(RawDataPath("389114729-isa.json", out), "./rawdata/389114729-isa.json");
  EXPECT_EQ(out.str(), "");
}

TEST(OutputFoldersTest, PlainFileInTheWayIsNoFailureOfTheFolderStep) {
  tesk::test::TempDirectory folder;
  ScopedWorkingDirectory inside(folder.Path());
  WriteWholeFile("geodata", "a file");
  std::ostringstream out;
  // The path comes back although nothing can be created below a plain file; a name already taken
  // counts as the folder being there.
  EXPECT_EQ(GeoDataPath("isa.geojson", out), "./geodata/isa.geojson");
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::is_directory("geodata"));
}

TEST(OutputFoldersTest, FolderThatCannotBeMadeIsReported) {
  // Tests run as root, so mkdir can only be made to fail by a working
  // directory that no longer exists.
  tesk::test::TempDirectory folder;
  const std::string gone = folder.Join("gone");
  std::filesystem::create_directory(gone);
  // Entered before it is removed: afterwards a relative mkdir has no parent directory and fails
  // even for root.
  ScopedWorkingDirectory inside(gone);
  std::filesystem::remove(gone);
  std::ostringstream out;
  EXPECT_EQ(RawDataPath("1-isa.json", out), "./rawdata/1-isa.json");
  EXPECT_EQ(out.str(), "Failed to create directory: ./rawdata: No such file or directory\n");
}

TEST(OutputFoldersTest, SizeGuardAtFiftyMebibytes) {
  tesk::test::TempDirectory folder;
  const std::string path = folder.Join("big.geojson");
  WriteWholeFile(path, "");
  // 50 * 1024 * 1024 = 52428800 bytes, and exactly that size does not exceed the limit. Resizing
  // sets the length without writing the data.
  std::filesystem::resize_file(path, 52428800);
  EXPECT_FALSE(FileExceedsSize(path, 50));
  std::filesystem::resize_file(path, 52428801);
  EXPECT_TRUE(FileExceedsSize(path, 50));
  // A missing file counts as not too large.
  EXPECT_FALSE(FileExceedsSize(folder.Join("missing"), 50));
}

TEST(OutputFoldersTest, JoinWithComma) {
  EXPECT_EQ(JoinWithComma({"Road", "RoadAttribute", "RoadGeometry", "RoadName"}),
            "Road,RoadAttribute,RoadGeometry,RoadName");
  EXPECT_EQ(JoinWithComma({}), "");
  EXPECT_EQ(JoinWithComma({"one"}), "one");
}

}  // namespace
