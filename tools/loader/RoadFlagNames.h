#pragma once

#include <cstdint>
#include <string>

#include <google/protobuf/descriptor.h>
#include <nlohmann/json.hpp>

// Names of the road bit sets and enumerations in the loader's GeoJSON.
// Bits without a name are left out.
namespace sorv::maps::ulvo {

/// The names of bits 1 to 256 (BOAT_FERRY, BRIDGE, MULTIPLY_DIGITIZED,
/// PAVED, PRIVATE, RAIL_FERRY, TUNNEL, DELIVERY_ROAD, MOVABLE_BRIDGE) joined
/// by ", "; "PHYSICAL_EMPTY" for 0, "" when only unnamed bits are set.
std::string PhysicalFlagsToText(std::uint32_t flags);

/// The same names as an array, in bit order.
nlohmann::json PhysicalFlagsToJson(std::uint32_t flags);

/// AUTOMOBILES (1), BUSES (2), TRUCKS (32), PEDESTRIANS (16), MOTORCYCLES
/// (512), in that order.
nlohmann::json AccessFlagsToJson(std::uint32_t flags);

/// CARPOOL_ROAD (1) to PUBLIC_ACCESS (512), in bit order.
nlohmann::json RoadUsageFlagsToJson(std::uint32_t flags);

/// FRONTAGE (1), PARKING_LOT_ROAD (2), POI_ACCESS (4).
nlohmann::json LocalRoadFlagsToJson(std::uint32_t flags);

/// The schema's name of `value` in the enumeration; "" for a number it does
/// not define.
std::string EnumValueName(const google::protobuf::EnumDescriptor* enumeration, int value);

}  // namespace sorv::maps::ulvo
