/*
 * Checks a set of five equally sized files that hold disk space under a RESERVE folder: how they
 * are filled, given up and taken back. The files outlive the object that made them, so several
 * tests call Create, change the files on disk and call Create or Reserve again. Results are read
 * from the real files, while injected faults and captured log lines cover the failures.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/cache/optimized/DiskSpaceReserve.h"
#include "platform/cache/optimized/tests/ArchiveStoreFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::AppendReserveFolder;
using tesk::cache::CacheError;
using tesk::cache::CacheErrorCodeName;
using tesk::cache::DiskSpaceReserve;
using tesk::cache::StorageStatus;
using tesk::test::ArchiveStoreFixture;
using tesk::test::LogCapture;

constexpr std::int32_t kFileSize = 2097152;

class DiskSpaceReserveTest : public ArchiveStoreFixture {
 protected:
  std::string File(int index) const { return dir_.Join("RESERVE/" + std::to_string(index) + ".rsv"); }

  std::unique_ptr<DiskSpaceReserve> Create(std::int32_t file_size = kFileSize) {
    return DiskSpaceReserve::Create(*files_, dir_.Path(), file_size);
  }
};

TEST_F(DiskSpaceReserveTest, NewReserveFillsFiveFiles) {
  const auto reserve = Create();
  ASSERT_TRUE(reserve);
  EXPECT_TRUE(reserve->IsReserved());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ReadFile(File(i)), std::string(kFileSize, '\0')) << i;
  }
  // Indexes run from 0 to 4, so a sixth file would mean one pass too many.
  EXPECT_FALSE(Exists(File(5)));
  EXPECT_EQ(reserve->Size(), 5u * kFileSize);
}

TEST_F(DiskSpaceReserveTest, ShortFileGrowsByWhatIsMissing) {
  // The returned object is dropped at once; only its files are needed for the second Create.
  Create();
  std::filesystem::resize_file(File(2), 1000000);
  // Marks in the kept part show that it is not written again.
  {
    // Opening with both in and out keeps the contents. With out alone the file would be truncated
    // to zero, and the partial refill would go untested.
    std::fstream file(File(2), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file << "kept";
  }
  const auto reserve = Create();
  EXPECT_TRUE(reserve->IsReserved());
  const std::string bytes = ReadFile(File(2));
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kFileSize));
  EXPECT_EQ(bytes.substr(0, 4), "kept");
  // 2097152 - 1000000 = 1097152 zero bytes are added behind the kept part.
  EXPECT_EQ(bytes.substr(1000000), std::string(1097152, '\0'));

  // A longer file stays as it is and counts as filled.
  std::filesystem::resize_file(File(3), kFileSize + 10);
  EXPECT_TRUE(Create()->IsReserved());
  EXPECT_EQ(std::filesystem::file_size(File(3)), static_cast<std::uintmax_t>(kFileSize) + 10);
}

TEST_F(DiskSpaceReserveTest, FillStopsAtAFileItCannotWrite) {
  // A directory in the place of 1.rsv cannot be opened for writing, so the fill fails at its
  // second file.
  std::filesystem::create_directories(dir_.Join("RESERVE/1.rsv"));
  LogCapture log;
  const auto reserve = Create();
  // A fill that breaks off still yields an object, with file 0 complete and IsReserved false, so
  // that Reserve can be tried later.
  ASSERT_TRUE(reserve);
  EXPECT_FALSE(reserve->IsReserved());
  EXPECT_TRUE(log.Contains("Can't open file, path='" + File(1) + "'"));
  EXPECT_EQ(std::filesystem::file_size(File(0)), static_cast<std::uintmax_t>(kFileSize));
  for (int i = 2; i < 5; ++i) {
    EXPECT_FALSE(Exists(File(i))) << i;
  }
  // Once the way is clear, Reserve fills the rest.
  std::filesystem::remove(File(1));
  reserve->Reserve();
  EXPECT_TRUE(reserve->IsReserved());
  EXPECT_EQ(reserve->Size(), 5u * kFileSize);
}

TEST_F(DiskSpaceReserveTest, ReleaseAndReserve) {
  const auto reserve = Create();
  WriteFile(dir_.Join("RESERVE/other"), "12345");
  // With one file gone beforehand, Release has to cope with a gap and still remove the other four.
  std::filesystem::remove(File(4));
  LogCapture log;
  reserve->Release();
  EXPECT_FALSE(reserve->IsReserved());
  EXPECT_TRUE(log.Contains("Releasing cache reserve, path='" + dir_.Join("RESERVE/") + "'"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(Exists(File(i))) << i;
  }
  // Every file of the folder counts, whatever its name.
  EXPECT_EQ(reserve->Size(), 5u);

  reserve->Reserve();
  EXPECT_TRUE(reserve->IsReserved());
  // 5 * 2097152 + 5 = 10485765: the foreign file survives Release and Reserve and stays in the
  // sum.
  EXPECT_EQ(reserve->Size(), 5u * kFileSize + 5);
  // Reserved already: nothing is touched.
  std::filesystem::remove(File(0));
  // The object goes by its own reserved state and does not look at the disk, so the deleted file
  // stays missing.
  reserve->Reserve();
  EXPECT_FALSE(Exists(File(0)));
}

// The five files are made but stay empty, and the reserve counts as filled. The second pass, with
// -5, meets the files of the first.
TEST_F(DiskSpaceReserveTest, SizeOfZeroOrLessWritesNothing) {
  for (std::int32_t size : {0, -5}) {
    const auto reserve = Create(size);
    EXPECT_TRUE(reserve->IsReserved());
    EXPECT_EQ(reserve->Size(), 0u);
    EXPECT_TRUE(Exists(File(4)));
  }
}

TEST_F(DiskSpaceReserveTest, FolderThatCannotBeMade) {
  files_->Fail(Operation::kCreateDirectory, CacheError(StorageStatus::kNoSpaceLeft, "full"), "RESERVE");
  LogCapture log;
  // Without its folder there is no reserve object at all, unlike a failed fill, which still
  // returns one.
  EXPECT_FALSE(Create());
  EXPECT_TRUE(log.Contains("Failed to init cache reserve directory, path='" + dir_.Join("RESERVE/") +
                           "', error='kNoSpaceLeft'"));
}

TEST_F(DiskSpaceReserveTest, Destroy) {
  // Destroying a reserve that was never made is a success.
  EXPECT_EQ(DiskSpaceReserve::Destroy(*files_, dir_.Path()).code, StorageStatus::kOk);

  Create();
  files_->Fail(Operation::kRemoveFile, CacheError(StorageStatus::kIOError, "busy"), "2.rsv", 1);
  const CacheError failed = DiskSpaceReserve::Destroy(*files_, dir_.Path());
  EXPECT_EQ(failed.code, StorageStatus::kIOError);
  EXPECT_EQ(failed.message, "busy");
  EXPECT_TRUE(Exists(File(2)));

  // The injected fault is used up, so a second Destroy finishes what the first left behind and
  // removes the folder too.
  EXPECT_EQ(DiskSpaceReserve::Destroy(*files_, dir_.Path()).code, StorageStatus::kOk);
  EXPECT_FALSE(Exists(dir_.Join("RESERVE")));
}

TEST_F(DiskSpaceReserveTest, NamesAndPaths) {
  const struct {
    std::string path;
    std::string expected;
  } paths[] = {{"", "RESERVE/"}, {"cache", "cache/RESERVE/"}, {"cache/", "cache//RESERVE/"}};
  for (const auto& c : paths) {
    std::string path = c.path;
    // The path is changed in place. A slash goes before the folder name unless the path is empty,
    // even if one is there already: "cache/" becomes "cache//RESERVE/".
    AppendReserveFolder(*files_, path);
    EXPECT_EQ(path, c.expected);
  }
  // Names exist for the codes 1 to 9; the values on both sides of that range fall back to
  // kUnknown.
  EXPECT_STREQ(CacheErrorCodeName(0), "kUnknown");
  EXPECT_STREQ(CacheErrorCodeName(1), "kOk");
  EXPECT_STREQ(CacheErrorCodeName(9), "kNoSpaceLeft");
  EXPECT_STREQ(CacheErrorCodeName(10), "kUnknown");
  EXPECT_STREQ(CacheErrorCodeName(200), "kUnknown");
}

}  // namespace
