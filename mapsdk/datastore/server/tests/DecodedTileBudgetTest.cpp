// The layers of one decoded tile share the tile's decode budget: hostile
// layers of a kilobyte each cannot add up to more than a tile may hold.
#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/tests/BundleManagerFixture.h"
#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::bundle_manager_test {
namespace {
namespace decoded_tile_budget {

constexpr char kHostileGroup[] = "hostile";
constexpr std::size_t kLayerBytes = 1030;
constexpr char kLayerPackage[] = "com.varnok.platform.schema.quellan.v1.layers.";

// Ten layers of the direct decoder table, each of a type with a repeated
// message field.
const std::vector<std::pair<std::string, std::string>>& HostileLayers() {
  static const std::vector<std::pair<std::string, std::string>> layers = {
      {"WarningSegmentAttribute", "WarningSegmentAttributeLayer"},
      {"PlaceFuelingStationAttribute", "PlaceFuelingStationAttributeLayer"},
      {"TransitLine", "TransitLineLayer"},
      {"RoadNameIndex", "RoadNameIndexLayer"},
      {"VariableSpeedSign", "VariableSpeedSignLayer"},
      {"ForeignVariableSpeedSign", "VariableSpeedSignLayer"},
      {"Lane", "LaneLayer"},
      {"Road", "RoadLayer"},
      {"Landmark", "LandmarkLayer"},
      {"SegmentGeometry", "SegmentGeometryLayer"},
  };
  return layers;
}

std::string Varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

// As many empty children of the type's first repeated message field as one
// decode of kLayerBytes may make, then zero bytes to that size, which fail
// the decode once the children are made.
std::string FillsItsBudget(const std::string& type_name) {
  const auto* type =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(kLayerPackage + type_name);
  if (type == nullptr) {
    ADD_FAILURE() << type_name;
    return {};
  }
  for (int i = 0; i < type->field_count(); ++i) {
    const google::protobuf::FieldDescriptor& field = *type->field(i);
    if (!field.is_repeated() || field.message_type() == nullptr || field.number() >= 64) {
      continue;
    }
    const int64_t cost = mervane::internal::AggregatedMessageReader::ChildCost(field.message_type());
    const std::string column = Varint(static_cast<uint64_t>(
        mervane::DecodeBudget::ForPayload(static_cast<int64_t>(kLayerBytes)) / cost));
    std::string payload = Varint(uint64_t{1} << field.number()) + Varint(column.size()) + column;
    payload.resize(kLayerBytes, '\0');
    return payload;
  }
  ADD_FAILURE() << type_name << " has no repeated message field";
  return {};
}

class DecodedTileBudgetTest : public BundleManagerFixture {
 protected:
  static test::FixtureCatalog::Groups Groups() {
    test::FixtureCatalog::Groups groups = DefaultGroups();
    std::uint32_t index = 0;
    for (const auto& [name, type] : HostileLayers()) {
      groups[kHostileGroup].push_back({name + "-0", index++, kLayerPackage + type});
    }
    return groups;
  }

  DecodedTileBudgetTest() : BundleManagerFixture(Groups()) {}
};

TEST_F(DecodedTileBudgetTest, HostileLayersOfOneTileStopAtTheTilesBudget) {
  std::map<std::uint32_t, std::string> payloads;
  std::vector<std::string> names;
  for (const auto& [name, type] : HostileLayers()) {
    payloads[static_cast<std::uint32_t>(names.size())] = FillsItsBudget(type);
    names.push_back(name);
  }
  fixture_.PublishBundle(kHostileGroup, kTile, test::FixtureCatalog::RootBundle(payloads));
  test::LogCapture log;
  ::testing::internal::CaptureStderr();
  const auto answer = Decoded(names, kTile, kHostileGroup);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  ASSERT_EQ(answer.GetResult().size(), 1u);
  const ::quellan::decoder::QuellanTile& tile = answer.GetResult()[0];
  for (const std::string& name : names) {
    EXPECT_TRUE(log.Contains("Failed to decode " + name)) << name;
  }
  // The first layers fail at their trailing zeros having made what their
  // bytes pay for; the tile's budget refuses the rest before they make any.
  EXPECT_NE(lines.find("ERROR: Bad mapping, the counts exceed the number of values and children one decode may "
                       "hold.\n"),
            std::string::npos)
      << lines;
  ASSERT_TRUE(tile.decode_budget);
  const int64_t tile_bytes = static_cast<int64_t>(names.size() * kLayerBytes);
  EXPECT_LE(tile.decode_budget->Limit(),
            mervane::DecodeBudget::kSharedFixedElements + mervane::DecodeBudget::kElementsPerByte * tile_bytes);
  EXPECT_LE(tile.decode_budget->Spent(), tile.decode_budget->Limit());
  ASSERT_TRUE(tile.arena);
  // Some 2.9 million elements at most, of 20 to 27 bytes each (it was 2 GB).
  EXPECT_LT(tile.arena->SpaceAllocated(), std::size_t{96} << 20);
}

}  // namespace decoded_tile_budget
}  // namespace
}  // namespace tesk::quellan::datastore::bundle_manager_test
