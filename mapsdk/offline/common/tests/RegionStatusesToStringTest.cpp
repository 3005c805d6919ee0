/*
 * Pins the text form of region status lists: braces around each record, a comma and a space
 * between records, and an empty string for no records.
 */
#include <gtest/gtest.h>

#include "mapsdk/offline/common/RegionStatusesToString.h"

namespace tesk::quellan::datastore {
namespace {

TEST(RegionStatusesToStringTest, ListsIdAndStatusNameInOrder) {
  auto record = [](std::uint64_t id, RegionStatus status) {
    RegionStatusRecord region;
    region.id = id;
    region.status = status;
    return region;
  };
  EXPECT_EQ(RegionStatusesToString({}), "");
  EXPECT_EQ(RegionStatusesToString({record(17, RegionStatus::kInstalled), record(18, RegionStatus::kPending)}),
            "{17, Installed}, {18, Pending}");
  // The largest 64-bit id must print unsigned, and a status value without a name must become
  // "Unknown".
  EXPECT_EQ(RegionStatusesToString({record(18446744073709551615ULL, static_cast<RegionStatus>(7))}),
            "{18446744073709551615, Unknown}");
}

}  // namespace
}  // namespace tesk::quellan::datastore
