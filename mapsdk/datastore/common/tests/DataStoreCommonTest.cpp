/*
 * Checks small helpers that share no state with one another: the texts of the error and repair
 * status enums, the process-wide transfer totals, and the marker file that flags a repair. The
 * name tests cast raw integers to the enums, so they pin the numeric values along with the texts.
 * The recorder is a singleton whose totals may already be above zero, so its test compares a
 * snapshot from before with one from after. The marker tests each work in a temporary folder of
 * their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/datastore/common/RepairStatus.h"
#include "tests/support/TempDirectory.h"

namespace {
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::ErrorToString;
using tesk::quellan::datastore::NetworkStatisticsRecorder;
using tesk::quellan::datastore::RecordStatistic;
using tesk::quellan::datastore::RepairLock;
using tesk::quellan::datastore::RepairStatus;
using tesk::quellan::datastore::RepairStatusToString;

TEST(DataStoreErrorTest, Names) {
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {0, "kNone"},  {15, "kPreconditionFailed"}, {20, "kUnknown"},   {23, "kCacheIO"},
      {24, "kProtectedCacheCorrupted"}, {30, "kNoSpaceLeft"}, {31, "kCertificateRejected"}, {32, "Unknown"},
      {-1, "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorToString(static_cast<Error>(c.value)), c.name) << c.value;
  }
  std::ostringstream stream;
  stream << Error::kNotReady;
  EXPECT_EQ(stream.str(), "kNotReady");
}

TEST(NetworkStatisticsRecorderTest, CacheReadsChangeNoTotal) {
  NetworkStatisticsRecorder& recorder = NetworkStatisticsRecorder::Instance();
  const auto before = recorder.GetTotals();
  RecordStatistic(NetworkStatisticsRecorder::kCacheHit, 1);
  RecordStatistic(NetworkStatisticsRecorder::kCacheMiss, 1);
  // A type that feeds no total. Its amount of 7 would show in the differences below: 1307 bytes in
  // place of 1300, or 8 failed patches in place of 1.
  RecordStatistic(99, 7);
  RecordStatistic(NetworkStatisticsRecorder::kTransferredBytes, 1300);
  RecordStatistic(NetworkStatisticsRecorder::kFailedPatch, 1);
  const auto after = recorder.GetTotals();
  EXPECT_EQ(after.transferred_bytes - before.transferred_bytes, 1300u);
  EXPECT_EQ(after.received_items, before.received_items);
  EXPECT_EQ(after.patched_bundles, before.patched_bundles);
  EXPECT_EQ(after.failed_patches - before.failed_patches, 1u);
}

// Presence is judged by the path alone: an empty file is enough, and a folder that does not exist
// reads as no marker.
TEST(RepairLockTest, AnythingAtTheMarkerPathCounts) {
  tesk::test::TempDirectory folder;
  EXPECT_FALSE(RepairLock::IsPresent(folder.Path()));
  EXPECT_FALSE(RepairLock::IsPresent(folder.Join("missing")));
  std::ofstream(folder.Join("REPAIR_LOCK")).close();
  EXPECT_TRUE(RepairLock::IsPresent(folder.Path()));
}

TEST(RepairLockTest, CreateAndRemoveTheMarker) {
  tesk::test::TempDirectory folder;
  const std::string marker = folder.Join("REPAIR_LOCK");
  ASSERT_TRUE(RepairLock::Create(folder.Path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  // A marker left by an earlier attempt does not stop a new repair.
  EXPECT_TRUE(RepairLock::Create(folder.Path()));
  EXPECT_TRUE(RepairLock::Remove(folder.Path()));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(RepairLock::IsPresent(folder.Path()));
}

TEST(RepairLockTest, MissingFolderOrMarkerAnswersFalse) {
  tesk::test::TempDirectory folder;
  EXPECT_FALSE(RepairLock::Create(folder.Join("missing")));
  // A failed Create leaves nothing behind: it does not make the missing folder.
  EXPECT_FALSE(std::filesystem::exists(folder.Join("missing")));
  EXPECT_FALSE(RepairLock::Remove(folder.Path()));
  EXPECT_FALSE(RepairLock::Remove(folder.Join("missing")));
}

// The fallback text here is lower-case "unknown", while the error names fall back to "Unknown".
TEST(RepairStatusTest, Names) {
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {0, "kSuccess"},  {1, "kPartiallyRestored"}, {2, "kInvalidPath"}, {3, "kBrokenDb"},
      {4, "kNoOfflineVersion"}, {5, "kNoJournal"}, {6, "kNoSpaceLeft"}, {7, "unknown"}, {-1, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairStatusToString(static_cast<RepairStatus>(c.value)), c.name) << c.value;
  }
}

}  // namespace
