// Decodes arbitrary bytes as one of the area and cartography layers, the
// leading byte picking the layer, through its generated ParseColumnar and
// through the reflection decoder, which must agree.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "com/varnok/platform/schema/quellan/v1/layers/AddressLocationLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeBorderAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeBorderDataLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeRoadContextLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeUnitIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AdministrativeUnitLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/AnnotationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/BuildingAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/BuildingLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CartographyAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CartographyLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/ExtendedPostalCodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/ExtendedPostalCodePatternLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/HeightGridLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandLabelAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RailroadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TransitGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TransitLineLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/WaterAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/WaterLabelAttributeLayer.pb.h"
#include "fuzz/DifferentialDecode.h"

namespace {

namespace layers = com::varnok::platform::schema::quellan::v1::layers;
using tesk::fuzz::DecodeBothOrAbort;

// In the order of the leading byte (modulo the count).
constexpr tesk::fuzz::LayerDecode kDecoders[] = {
    &DecodeBothOrAbort<layers::FeatureBaseLayer>,
    &DecodeBothOrAbort<layers::FileLayer>,
    &DecodeBothOrAbort<layers::HeightGridLayer>,
    &DecodeBothOrAbort<layers::TransitLineLayer>,
    &DecodeBothOrAbort<layers::TransitGeometryLayer>,
    &DecodeBothOrAbort<layers::AdministrativeUnitLayer>,
    &DecodeBothOrAbort<layers::AdministrativeUnitIndexLayer>,
    &DecodeBothOrAbort<layers::AdministrativeBorderDataLayer>,
    &DecodeBothOrAbort<layers::AdministrativeRoadContextLayer>,
    &DecodeBothOrAbort<layers::AddressLocationLayer>,
    &DecodeBothOrAbort<layers::ExtendedPostalCodeLayer>,
    &DecodeBothOrAbort<layers::ExtendedPostalCodePatternLayer>,
    &DecodeBothOrAbort<layers::AdministrativeBorderAttributeLayer>,
    &DecodeBothOrAbort<layers::AdministrativeLabelAttributeLayer>,
    &DecodeBothOrAbort<layers::AnnotationAttributeLayer>,
    &DecodeBothOrAbort<layers::BuildingAttributeLayer>,
    &DecodeBothOrAbort<layers::BuildingLabelAttributeLayer>,
    &DecodeBothOrAbort<layers::CartographyAttributeLayer>,
    &DecodeBothOrAbort<layers::CartographyLabelAttributeLayer>,
    &DecodeBothOrAbort<layers::LandLabelAttributeLayer>,
    &DecodeBothOrAbort<layers::RailroadAttributeLayer>,
    &DecodeBothOrAbort<layers::WaterAttributeLayer>,
    &DecodeBothOrAbort<layers::WaterLabelAttributeLayer>,
};

}  // namespace

// The input splits in two: its leading byte selects an entry of kDecoders, and the table's order
// therefore decides what a stored input means. With 23 entries counted from zero, byte 2 selects
// HeightGridLayer, byte 22 selects WaterLabelAttributeLayer, and byte 25 wraps round to
// HeightGridLayer again. Putting a new layer in the middle shifts the ones behind it, so saved
// inputs would then exercise other layers. Appending a 24th entry keeps bytes 0 to 22 as they are
// but moves the wrapped ones: byte 23 goes from FeatureBaseLayer to the new entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The size goes on unchecked, so an input of zero bytes, which has no leading byte to read, is
  // left to DecodePickedLayer. No entry count is passed beside the table either: the helper has to
  // get it from the array argument itself, and a table that had decayed to a plain pointer would
  // lose it. Each table entry is one instantiation of DecodeBothOrAbort, so a layer joins the
  // comparison by its include and its table line, with no change here. The helper's result is
  // handed back as the fuzzer's return value.
  return tesk::fuzz::DecodePickedLayer(kDecoders, data, size);
}
