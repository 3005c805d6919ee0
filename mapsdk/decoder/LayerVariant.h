#pragma once

#include <google/protobuf/message.h>

#include <variant>

#include "mapsdk/decoder/DecodedLayer.h"
#include "mapsdk/decoder/EncodedLayer.h"
#include "mapsdk/decoder/LayerMessages.h"

namespace quellan::decoder {

/// One layer by itself: encoded (0), a dynamic message (1), or one of the
/// generated layer message types (2 onwards, in the order of
/// TESK_LAYER_MESSAGE_TYPES).
#define TESK_VARIANT_ALTERNATIVE(type) , DecodedLayer<layers::type>
using LayerVariant = std::variant<EncodedLayer, DecodedLayer<google::protobuf::Message>
                                  TESK_LAYER_MESSAGE_TYPES(TESK_VARIANT_ALTERNATIVE)>;
#undef TESK_VARIANT_ALTERNATIVE

}  // namespace quellan::decoder
