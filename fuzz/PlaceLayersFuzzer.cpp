// Decodes arbitrary bytes as one of the place, category and landmark layers,
// the first byte picking which, through its generated ParseColumnar and
// through the reflection decoder, which must agree.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "com/varnok/platform/schema/quellan/v1/layers/CategoryIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CategoryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/CategoryNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandmarkLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/LandmarkReferenceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceEvChargingStationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceEvChargingStationPortAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceFuelingStationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceInfoLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/PlaceTruckServiceAttributeLayer.pb.h"
#include "fuzz/DifferentialDecode.h"

namespace layers = com::varnok::platform::schema::quellan::v1::layers;

namespace {

// The first byte of an input, modulo their count, picks one.
constexpr tesk::fuzz::LayerDecode kLayers[] = {
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceInfoLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceNameIndexLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceEvChargingStationAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceEvChargingStationPortAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceFuelingStationAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::PlaceTruckServiceAttributeLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::CategoryLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::CategoryIndexLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::CategoryNameIndexLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::LandmarkLayer>,
    &tesk::fuzz::DecodeBothOrAbort<layers::LandmarkReferenceLayer>,
};
}  // namespace

// All table entries share one function type, so the choice of layer is just an index into the
// table. With thirteen entries, a first byte of 0 picks PlaceLayer, 12 picks
// LandmarkReferenceLayer, 13 wraps round to PlaceLayer and 255 gives 8, which is CategoryLayer.
// The order is therefore part of the input format: moving an entry makes a saved input decode as
// another layer. Appending one keeps bytes 0 to 12 as they are but changes the modulus, so many
// larger bytes pick a different layer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The table is handed over whole, so a new layer needs only its include and its entry, with no
  // count to update here.
  return tesk::fuzz::DecodePickedLayer(kLayers, data, size);
}
