/*
 * Checks a parsed patch record that tells which version differences can be patched. PatchInfoBytes
 * serializes a format version and a list of ranges, and the holder takes those bytes in its
 * constructor or through Parse. A record is accepted only with format "1" and sound ranges; a
 * refused one supports no difference and logs why. Parsing again replaces the earlier answers,
 * also when the new record is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "mapsdk/catalog/PatchInfoHolder.h"
#include "tests/support/LogCapture.h"

namespace {
namespace patch_info_test {

using tesk::quellan::datastore::PatchInfoHolder;
using tesk::test::LogCapture;
using PatchInfo = ::com::varnok::platform::schema::quellan::v1::experimental::patch::PatchInfo;
using Range = std::pair<std::uint32_t, std::uint32_t>;

std::vector<std::uint8_t> PatchInfoBytes(const std::string& format, const std::vector<Range>& ranges) {
  PatchInfo info;
  info.set_patch_format_version(format);
  // Ranges are written as given, even reversed or ending at 0, because the refused cases need such
  // records.
  for (const auto& [minimum, maximum] : ranges) {
    auto* range = info.add_version_offset_ranges();
    range->set_minimum(minimum);
    range->set_maximum(maximum);
  }
  info.set_ulvo_target_catalog_version(180);
  const std::string wire = info.SerializeAsString();
  return std::vector<std::uint8_t>(wire.begin(), wire.end());
}

TEST(PatchInfoHolder, ChecksTheRecord) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* warning;  // nullptr: valid
  };
  // Empty bytes parse as a message without fields, so they fail at the format version and not at
  // parsing. The format is compared as exact text, which refuses "1.0" and " 1". A minimum of 0 is
  // accepted but a maximum of 0 is not, and one reversed range refuses the whole record.
  const Case cases[] = {
      {"empty bytes", {}, "Incorrect PatchInfo, patch_format_version is empty"},
      {"not a message", {0xFF, 0xFF, 0xFF}, "Failed to parse PatchInfo"},
      {"format 1.0", PatchInfoBytes("1.0", {{1, 5}}),
       "Non supported version of patch, patch_format_version=1.0, supported version is 1"},
      {"format with blank", PatchInfoBytes(" 1", {{1, 5}}),
       "Non supported version of patch, patch_format_version= 1, supported version is 1"},
      {"no ranges", PatchInfoBytes("1", {}), "Incorrect PatchInfo, empty version_offset_ranges"},
      {"maximum 0", PatchInfoBytes("1", {{0, 0}}), "Incorrect PatchInfo, incorrect version offset range"},
      {"reversed beside a good one", PatchInfoBytes("1", {{1, 9}, {4, 2}}),
       "Incorrect PatchInfo, incorrect version offset range"},
      {"good", PatchInfoBytes("1", {{0, 5}}), nullptr},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    const PatchInfoHolder holder(c.bytes);
    EXPECT_EQ(holder.IsValid(), c.warning == nullptr) << c.name;
    if (c.warning != nullptr) {
      EXPECT_TRUE(capture.Contains(std::string("[WARN] PatchInfo - ") + c.warning)) << c.name;
      // Both 1 and 3 lie inside the good range {1, 9} of the reversed case, so these checks show
      // that a refused record does not answer from its sound part.
      EXPECT_FALSE(holder.IsVersionDifferenceSupported(1)) << c.name;
      EXPECT_FALSE(holder.IsVersionDifferenceSupported(3)) << c.name;
    }
  }
}

TEST(PatchInfoHolder, SupportsTheDifferencesOfItsRanges) {
  struct Case {
    const char* name;
    std::vector<Range> ranges;
    std::vector<std::uint32_t> supported;
    std::vector<std::uint32_t> refused;
  };
  // Both ends of a range count, yet difference 0 stays refused even for {0, 5}. In the overlapping
  // case 7 is covered by {3, 11} alone. The whole range ends at the largest 32-bit value, where an
  // end computed as maximum + 1 would wrap to 0.
  const Case cases[] = {
      {"{0, 5}", {{0, 5}}, {1, 2, 5}, {0, 6}},
      {"{3, 3}", {{3, 3}}, {3}, {0, 2, 4}},
      {"overlapping, any order", {{10, 12}, {2, 4}, {3, 11}}, {2, 7, 12}, {1, 13}},
      {"whole range", {{1, 0xFFFFFFFFu}}, {1, 0x80000000u, 0xFFFFFFFFu}, {0}},
  };
  for (const auto& c : cases) {
    const PatchInfoHolder holder(PatchInfoBytes("1", c.ranges));
    ASSERT_TRUE(holder.IsValid()) << c.name;
    for (auto d : c.supported) EXPECT_TRUE(holder.IsVersionDifferenceSupported(d)) << c.name << " d=" << d;
    for (auto d : c.refused) EXPECT_FALSE(holder.IsVersionDifferenceSupported(d)) << c.name << " d=" << d;
  }
}

TEST(PatchInfoHolder, ParsingAgainAnswersForTheNewRecordOnly) {
  PatchInfoHolder holder(PatchInfoBytes("1", {{1, 5}}));
  ASSERT_TRUE(holder.IsVersionDifferenceSupported(3));
  // The refused record also drops the ranges held before: 3 was supported a moment ago and no
  // longer is.
  EXPECT_FALSE(holder.Parse(PatchInfoBytes("2", {{1, 5}})));
  EXPECT_FALSE(holder.IsValid());
  EXPECT_FALSE(holder.IsVersionDifferenceSupported(3));
  EXPECT_TRUE(holder.Parse(PatchInfoBytes("1", {{7, 9}})));
  EXPECT_TRUE(holder.IsVersionDifferenceSupported(8));
  EXPECT_FALSE(holder.IsVersionDifferenceSupported(3));
}

}  // namespace patch_info_test
}  // namespace
