// Decodes arbitrary bytes as one of the routing and regulation layers, picked
// by the first byte, through its generated ParseColumnar and through the
// reflection decoder, which must agree.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeRoutingContextLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CommercialVehicleRegulationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/EnvironmentalZoneLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/InconvenientManeuverLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/JunctionViewLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LongTruckTurnCostLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/ManeuverLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadTruckAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SafetyCameraAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentTollStructureLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentTrafficPatternLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentTruckAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SpecialExplicationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TollCostLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficLocationIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficMessageLocationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficPatternLookupLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficSignLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TrafficSignalLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TruckManeuverLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TurnCostLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/VariableSpeedSignLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/WarningSegmentAttributeLayer.pb.h"
#include "fuzz/DifferentialDecode.h"

namespace {

namespace layers = com::varnok::platform::schema::quellan::v1::layers;
using tesk::fuzz::DecodeBothOrAbort;

// By the first byte of the input, modulo their number.
constexpr tesk::fuzz::LayerDecode kDecoders[] = {
    &DecodeBothOrAbort<layers::AdministrativeRoutingContextLayer>,
    &DecodeBothOrAbort<layers::CommercialVehicleRegulationLayer>,
    &DecodeBothOrAbort<layers::EnvironmentalZoneLayer>,
    &DecodeBothOrAbort<layers::TurnCostLayer>,
    &DecodeBothOrAbort<layers::LongTruckTurnCostLayer>,
    &DecodeBothOrAbort<layers::ManeuverLayer>,
    &DecodeBothOrAbort<layers::InconvenientManeuverLayer>,
    &DecodeBothOrAbort<layers::TruckManeuverLayer>,
    &DecodeBothOrAbort<layers::RoadTruckAttributeLayer>,
    &DecodeBothOrAbort<layers::SegmentTruckAttributeLayer>,
    &DecodeBothOrAbort<layers::SegmentTollStructureLayer>,
    &DecodeBothOrAbort<layers::TollCostLayer>,
    &DecodeBothOrAbort<layers::SegmentTrafficPatternLayer>,
    &DecodeBothOrAbort<layers::TrafficPatternLookupLayer>,
    &DecodeBothOrAbort<layers::TrafficLocationIndexLayer>,
    &DecodeBothOrAbort<layers::TrafficMessageLocationLayer>,
    &DecodeBothOrAbort<layers::TrafficSignLayer>,
    &DecodeBothOrAbort<layers::TrafficSignalLayer>,
    &DecodeBothOrAbort<layers::VariableSpeedSignLayer>,
    &DecodeBothOrAbort<layers::JunctionViewLayer>,
    &DecodeBothOrAbort<layers::SpecialExplicationLayer>,
    &DecodeBothOrAbort<layers::WarningSegmentAttributeLayer>,
    &DecodeBothOrAbort<layers::SafetyCameraAttributeLayer>,
};

}  // namespace

// The same C entry point as in the other fuzz targets, so each target has to be linked into a
// program of its own: two of them together would define the symbol twice. The replay main ignores
// the value returned here and counts the input as replayed, so under replay a disagreement between
// the decoders shows only if it ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 23 entries differ from the road-network table, so a corpus belongs to one target: leading
  // byte 3 picks TurnCostLayer here but NodeLayer there. Byte 200 gives 200 mod 23 = 16,
  // TrafficSignLayer. The 256 byte values cover the table nearly evenly, since 23 * 11 = 253: the
  // first three entries have 12 values each and the others 11. One byte can tell at most 256
  // entries apart, which bounds how far the table can grow.
  return tesk::fuzz::DecodePickedLayer(kDecoders, data, size);
}
