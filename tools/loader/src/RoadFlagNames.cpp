/*
 * Turns the numeric flags and enum values of road attributes into the names shown in the output.
 * Each flag table pairs a bit with its name, and a table's order is the order of the names in the
 * result. The JSON functions share NamesOf and differ only in the table they pass; the text form
 * walks the physical table itself. Bits without a table row are dropped silently.
 */
#include "tools/loader/RoadFlagNames.h"

#include <array>
#include <utility>

#include "tools/loader/JsonTeardown.h"

namespace sorv::maps::ulvo {
namespace {

using NamedBit = std::pair<std::uint32_t, const char*>;

// Used for both the text and the JSON form, so a new row or a changed order shows in both.
constexpr std::array<NamedBit, 9> kPhysicalNames = {{
    {1, "BOAT_FERRY"},
    {2, "BRIDGE"},
    {4, "MULTIPLY_DIGITIZED"},
    {8, "PAVED"},
    {16, "PRIVATE"},
    {32, "RAIL_FERRY"},
    {64, "TUNNEL"},
    {128, "DELIVERY_ROAD"},
    {256, "MOVABLE_BRIDGE"},
}};

// TRUCKS comes before PEDESTRIANS, as the output has always listed them.
constexpr std::array<NamedBit, 5> kAccessNames = {{
    {1, "AUTOMOBILES"},
    {2, "BUSES"},
    {32, "TRUCKS"},
    {16, "PEDESTRIANS"},
    {512, "MOTORCYCLES"},
}};

constexpr std::array<NamedBit, 10> kRoadUsageNames = {{
    {1, "CARPOOL_ROAD"},
    {2, "CONTROLLED_ACCESS"},
    {4, "EXPRESS_LANE"},
    {8, "LIMITED_ACCESS"},
    {16, "PRIORITY_ROAD"},
    {32, "RAMP"},
    {64, "REVERSIBLE"},
    {128, "TOLLWAY"},
    {256, "DIMINISHED_PRIORITY"},
    {512, "PUBLIC_ACCESS"},
}};

constexpr std::array<NamedBit, 3> kLocalRoadNames = {{
    {1, "FRONTAGE"},
    {2, "PARKING_LOT_ROAD"},
    {4, "POI_ACCESS"},
}};

// Walks the table, not the bits: access flags 48 (32 + 16) give ["TRUCKS", "PEDESTRIANS"], and
// adding the unlisted bit 4 changes nothing. No match gives an empty array, never null.
template <std::size_t N>
nlohmann::json NamesOf(std::uint32_t flags, const std::array<NamedBit, N>& table) {
  nlohmann::json names = nlohmann::json::array();
  JsonUnwindGuard guard(names);
  for (const auto& [bit, name] : table) {
    if ((flags & bit) != 0) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

// Flags 66 (64 + 2) give "BRIDGE, TUNNEL". The placeholder is for exactly 0: flags 512, which no
// row names, give an empty string.
std::string PhysicalFlagsToText(std::uint32_t flags) {
  if (flags == 0) {
    return "PHYSICAL_EMPTY";
  }
  std::string text;
  for (const auto& [bit, name] : kPhysicalNames) {
    if ((flags & bit) != 0) {
      if (!text.empty()) {
        text += ", ";
      }
      text += name;
    }
  }
  return text;
}

// Zero gives an empty array here, without the text form's placeholder.
nlohmann::json PhysicalFlagsToJson(std::uint32_t flags) { return NamesOf(flags, kPhysicalNames); }

nlohmann::json AccessFlagsToJson(std::uint32_t flags) { return NamesOf(flags, kAccessNames); }

nlohmann::json RoadUsageFlagsToJson(std::uint32_t flags) { return NamesOf(flags, kRoadUsageNames); }

nlohmann::json LocalRoadFlagsToJson(std::uint32_t flags) { return NamesOf(flags, kLocalRoadNames); }

// A null descriptor and a number the enum does not define both give an empty string, so callers
// cannot tell them apart.
std::string EnumValueName(const google::protobuf::EnumDescriptor* enumeration, int value) {
  const google::protobuf::EnumValueDescriptor* named =
      enumeration == nullptr ? nullptr : enumeration->FindValueByNumber(value);
  return named == nullptr ? std::string() : named->name();
}

}  // namespace sorv::maps::ulvo
