/*
 * Runs the sample builder for versions 179 and 180 and files each message by version, layer group,
 * tile and layer name. Lookups only read that nested map, which the constructor fills completely
 * before Get hands out the instance.
 */
#include "tools/offlinecrash/tests/SampleOracle.h"

#include <set>

#include "tools/samplecatalog/DecodedSampleLayer.h"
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
            // The networks of one version share this map, so for the same tile and layer the
            // message of the second network replaces the first.
            at[group][tile][name] = message;
          }
        }
      }
    }
  }
  // The set has sorted the keys and dropped duplicates: a tile built at both 179 and 180 is listed
  // once.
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
  // Static because the result is a reference that must outlive the call. Version 181, for example,
  // is not in the map and yields this empty object.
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

const google::protobuf::Message* SampleOracle::DecodedMessage(const ::quellan::decoder::LayerVariant& layer) {
  return samplecatalog::DecodedSampleLayer(layer);
}

}  // namespace tesk::offlinecrash::crash_test
