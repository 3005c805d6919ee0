#pragma once

#include <google/protobuf/message.h>

#include <variant>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "mapsdk/decoder/LayerVariant.h"

namespace tesk::samplecatalog {

namespace decoded_sample_layer {

template <class... Layers>
const google::protobuf::Message* FirstDecoded(const ::quellan::decoder::LayerVariant& layer) {
  const google::protobuf::Message* message = nullptr;
  (
      [&] {
        const auto* decoded = std::get_if<::quellan::decoder::DecodedLayer<Layers>>(&layer);
        if (message == nullptr && decoded != nullptr) {
          message = decoded->layer.get();
        }
      }(),
      ...);
  return message;
}

}  // namespace decoded_sample_layer

/// The message a decoded layer of the sample holds (one of the sample's layer
/// types, or the dynamic form), or null for an encoded layer. The layer owns
/// it: it lives as long as `layer`. Header only, for programs that link the
/// decoder.
inline const google::protobuf::Message* DecodedSampleLayer(const ::quellan::decoder::LayerVariant& layer) {
  namespace layers = com::varnok::platform::schema::quellan::v1::layers;
  return decoded_sample_layer::FirstDecoded<google::protobuf::Message, layers::NodeLayer, layers::RoadAttributeLayer,
                                            layers::RoadGeometryLayer, layers::RoadLayer, layers::RoadNameLayer,
                                            layers::SegmentAttributeLayer, layers::SegmentGeometryLayer,
                                            layers::SegmentLayer>(layer);
}

}  // namespace tesk::samplecatalog
