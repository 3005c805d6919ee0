// Decodes arbitrary bytes as one of the road-network layer messages, the
// first byte picking which, through its generated ParseColumnar and through
// the reflection decoder, which must agree.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "com/varnok/platform/schema/quellan/v1/layers/LaneLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LinkIdMappingLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/NodeAdasAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PvqSegmentIdMappingLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAddressRangeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadPhonemeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadSectionLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAdasAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentConnectionLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryAccuracyLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentOvertakeAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentReferenceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentSignAttributeLayer.pb.h"
#include "fuzz/DifferentialDecode.h"

namespace layers = com::varnok::platform::schema::quellan::v1::layers;

namespace {

// In the order of the leading byte (modulo the count).
constexpr tesk::fuzz::LayerDecode kLayers[] = {
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentGeometryLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::NodeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadGeometryLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadNameLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadPhonemeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadNameIndexLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::LaneLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::LinkIdMappingLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PvqSegmentIdMappingLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadAddressRangeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::RoadSectionLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentConnectionLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentReferenceLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentAdasAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::NodeAdasAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentGeometryAccuracyLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentOvertakeAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::SegmentSignAttributeLayer>,
};
}  // namespace

// libFuzzer and the replay main in fuzz/support both reach this function by its unmangled C name,
// so the extern "C" and the signature must stay as they are for either to link. The bytes belong
// to the caller. The size can be 0, since the replay main passes an empty file on as an input;
// there is then no leading byte, and that case goes on to DecodePickedLayer as it is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A position in kLayers is part of the meaning of a saved input. With these 22 entries, leading
  // bytes 3 and 25 (25 mod 22 = 3) both pick NodeLayer, and 255 picks entry 13,
  // RoadAddressRangeLayer. Reordering the table makes old corpus files decode as other layers.
  // Even an entry added at the end changes the divisor: with 23 entries, byte 25 would pick entry
  // 2, SegmentAttributeLayer, while bytes 0 to 21 would keep their layer.
  return tesk::fuzz::DecodePickedLayer(kLayers, data, size);
}
