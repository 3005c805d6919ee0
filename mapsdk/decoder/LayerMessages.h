#pragma once

#include "mapsdk/decoder/LayerTable.h"

// Declarations of the layer message classes, so that slots and variants can
// name them without pulling in every generated header.
namespace com::varnok::platform::schema::quellan::v1::layers {
#define TESK_DECLARE_LAYER_MESSAGE(type) class type;
TESK_LAYER_MESSAGE_TYPES(TESK_DECLARE_LAYER_MESSAGE)
#undef TESK_DECLARE_LAYER_MESSAGE
}  // namespace com::varnok::platform::schema::quellan::v1::layers

namespace quellan::decoder {
namespace layers = com::varnok::platform::schema::quellan::v1::layers;
}  // namespace quellan::decoder
