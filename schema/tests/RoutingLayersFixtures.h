#pragma once

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/PackedColumns.h"

// Column bodies for the routing layer tests, each in the encoding that the
// test names: the tests state the layout of every column themselves rather
// than take it from the descriptors they check.
namespace tesk::test::routing {

using packed::FieldType;

/// The top-level messages of the routing and regulation layer files, in the
/// layers package, one file each.
inline constexpr const char* kLayerMessages[] = {
    "AdministrativeRoutingContextLayer", "CommercialVehicleRegulationLayer", "EnvironmentalZoneLayer",
    "TurnCostLayer", "LongTruckTurnCostLayer", "ManeuverLayer", "InconvenientManeuverLayer", "TruckManeuverLayer",
    "RoadTruckAttributeLayer", "SegmentTruckAttributeLayer", "SegmentTollStructureLayer", "TollCostLayer",
    "SegmentTrafficPatternLayer", "TrafficPatternLookupLayer", "TrafficLocationIndexLayer",
    "TrafficMessageLocationLayer", "TrafficSignLayer", "TrafficSignalLayer", "VariableSpeedSignLayer",
    "JunctionViewLayer", "SpecialExplicationLayer", "WarningSegmentAttributeLayer", "SafetyCameraAttributeLayer"};

/// Bits of the largest value, at least 1 and at most `cap`.
inline int BitsFor(const std::vector<int64_t>& values, int cap = 31) {
  uint64_t largest = 0;
  for (const int64_t value : values) largest = std::max(largest, static_cast<uint64_t>(value));
  return std::max(1, std::min(cap, static_cast<int>(std::bit_width(largest))));
}

/// RLE_NATIVE (no option): varints of uint32 or enum values.
inline std::string NativeU(const std::vector<int64_t>& values) {
  return packed::RunLength({}, packed::NativeInts(FieldType::TYPE_UINT32, values));
}
inline std::string NativeI(const std::vector<int64_t>& values) {
  return packed::RunLength({}, packed::NativeInts(FieldType::TYPE_INT32, values));
}
/// RLE_NATIVE of a fixed32 field: four bytes per value.
inline std::string NativeF32(const std::vector<int64_t>& values) {
  return packed::RunLength({}, packed::NativeInts(FieldType::TYPE_FIXED32, values));
}
inline std::string RiceU(const std::vector<int64_t>& values) {
  return packed::RunLength({}, packed::RiceStream(BitsFor(values), values, false));
}
inline std::string FixedU(const std::vector<int64_t>& values) {
  return packed::RunLength({}, packed::FixedStream(BitsFor(values, 32), values));
}
/// DELTA_RICE, one chain from the first value.
inline std::string DeltaU(const std::vector<int64_t>& values) {
  packed::DeltaColumn column;
  column.k_first = BitsFor(values);
  column.k_delta = column.k_first;
  column.reset_points = {0};
  column.values = values;
  return packed::Delta(column);
}
/// DICTIONARY_NATIVE over native entries of `type`, in first-seen order.
inline std::string Dict(FieldType type, const std::vector<int64_t>& values) {
  std::vector<int64_t> entries;
  std::vector<uint64_t> indexes;
  for (const int64_t value : values) {
    auto at = std::find(entries.begin(), entries.end(), value);
    if (at == entries.end()) at = entries.insert(entries.end(), value);
    indexes.push_back(static_cast<uint64_t>(at - entries.begin()));
  }
  return packed::Dictionary(packed::NativeInts(type, entries), indexes);
}
inline std::string DictU(const std::vector<int64_t>& values) { return Dict(FieldType::TYPE_UINT32, values); }
inline std::string DictF32(const std::vector<int64_t>& values) { return Dict(FieldType::TYPE_FIXED32, values); }
inline std::string Bools(const std::vector<bool>& values) {
  return packed::RunLength({}, packed::BoolStream(values));
}
/// A string column, RLE_NATIVE: the native strings deflated.
inline std::string Texts(const std::vector<std::string>& values) {
  return packed::RunLength({}, packed::Deflated(packed::NativeStrings(values)));
}
inline std::string DictTexts(const std::vector<std::string>& values) {
  std::vector<std::string> entries;
  std::vector<uint64_t> indexes;
  for (const std::string& value : values) {
    auto at = std::find(entries.begin(), entries.end(), value);
    if (at == entries.end()) at = entries.insert(entries.end(), value);
    indexes.push_back(static_cast<uint64_t>(at - entries.begin()));
  }
  return packed::Dictionary(packed::Deflated(packed::NativeStrings(entries)), indexes);
}
/// A column of `count` values or children for a level of one parent.
inline std::string Counted(uint64_t count, const std::string& rest) { return packed::MappingCount(count) + rest; }
/// One child in a level of one parent.
inline std::string One(const std::string& level) { return Counted(1, level); }
/// A wrapper child holding one RLE_NATIVE value.
inline std::string WrapU(int64_t value) { return One(packed::Level({{1, NativeU({value})}})); }
inline std::string WrapB(bool value) { return One(packed::Level({{1, Bools({value})}})); }

}  // namespace tesk::test::routing
