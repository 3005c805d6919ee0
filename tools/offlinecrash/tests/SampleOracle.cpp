#include "tools/offlinecrash/tests/SampleOracle.h"

#include <set>
#include <variant>

#include "com/varnok/platform/schema/quellan/v1/layers/NodeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentLayer.pb.h"
#include "tools/samplecatalog/SampleLayers.h"
#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::offlinecrash::crash_test {

SampleOracle::SampleOracle() {
  std::set<std::uint64_t> tiles;
  for (const std::int64_t version : {std::int64_t{179}, std::int64_t{180}}) {
    auto& at = layers_[version];
    // Both blocks of the sample: region A's and region B's.
    for (const auto& network :
         {samplecatalog::SampleNetwork::ForVersion(version), samplecatalog::SampleNetwork::EastForVersion(version)}) {
      for (auto& [group, group_tiles] : samplecatalog::SampleLayers::Build(network)) {
        for (auto& [tile, tile_layers] : group_tiles) {
          tiles.insert(tile);
          for (auto& [name, message] : tile_layers) {
            at[group][tile][name] = message;
          }
        }
      }
    }
  }
  tiles_.assign(tiles.begin(), tiles.end());
}

const SampleOracle& SampleOracle::Get() {
  static const SampleOracle oracle;
  return oracle;
}

const std::map<std::string, std::vector<std::string>>& SampleOracle::Groups() const {
  return samplecatalog::SampleLayers::LayerGroups();
}

const SampleOracle::TileLayers& SampleOracle::Layers(std::int64_t version, const std::string& group,
                                                     std::uint64_t tile) const {
  static const TileLayers kNone;
  const auto at = layers_.find(version);
  if (at == layers_.end()) {
    return kNone;
  }
  const auto in_group = at->second.find(group);
  if (in_group == at->second.end()) {
    return kNone;
  }
  const auto found = in_group->second.find(tile);
  return found == in_group->second.end() ? kNone : found->second;
}

namespace {
namespace oracle_detail {

// The decoded message of one of `Layers`, or null.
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

}  // namespace oracle_detail
}  // namespace

const google::protobuf::Message* SampleOracle::DecodedMessage(const ::quellan::decoder::LayerVariant& layer) {
  namespace layers = com::varnok::platform::schema::quellan::v1::layers;
  // The sample's layer types, and the dynamic form.
  return oracle_detail::FirstDecoded<google::protobuf::Message, layers::NodeLayer, layers::RoadAttributeLayer,
                                     layers::RoadGeometryLayer, layers::RoadLayer, layers::RoadNameLayer,
                                     layers::SegmentAttributeLayer, layers::SegmentGeometryLayer, layers::SegmentLayer>(
      layer);
}

}  // namespace tesk::offlinecrash::crash_test
