// Bundles come from the cache or the network. Whatever the bytes, the reader
// answers without crashing, and every payload it hands out lies inside the
// bundle bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace {

using quellan::decoder::Bundle;
using quellan::decoder::LayerGroupConfiguration;
namespace configuration = quellan::decoder::configuration;

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

std::shared_ptr<const LayerGroupConfiguration> Group() {
  static const auto group = [] {
    auto message = std::make_shared<configuration::Configuration>();
    auto& layers = *(*message->mutable_layer_groups())["g"].mutable_layers_extended();
    // The suffixes 14, 15 and 16 match the root's level and the one and two GetChild steps taken
    // below. The bit indexes leave gaps and reach 300, well past a single 64-bit word.
    const std::pair<const char*, std::uint32_t> keys[] = {{"A-14", 0}, {"B-14", 2}, {"C-14", 5},  {"CV-14", 6},
                                                          {"D-14", 40}, {"A-15", 1}, {"B-15", 3}, {"E-16", 300}};
    for (const auto& [key, index] : keys) {
      layers[key].set_layer_bitset_index(index);
    }
    return LayerGroupConfiguration::Create("g", message);
  }();
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_shared<const Bundle::Bytes>(data, data + size);
  // These bounds stay valid because the local shared pointer keeps the vector alive, unchanged,
  // until the function returns.
  const std::uint8_t* begin = bytes->data();
  const std::uint8_t* end = begin + bytes->size();
  const tesk::geo::TileKey root(5, 9, 14);
  const Bundle bundle(root, bytes, Group(), std::string("IN"));

  const auto inside = [begin, end](const std::uint8_t* payload, std::size_t payload_size) {
    // A null payload must have size 0. Otherwise the start is checked first, so that end - payload
    // cannot be negative, and the size is compared with what remains, which avoids forming a
    // pointer past the end. In a 20-byte bundle a payload at offset 16 may have 4 bytes but not 5,
    // and one at offset 20 must be empty.
    Check(payload == nullptr ? payload_size == 0
                             : payload >= begin && payload <= end && payload_size <= static_cast<std::size_t>(end - payload));
  };
  const Bundle::LayerCallback on_layer = [&inside](const std::string&,
                                                   std::shared_ptr<const configuration::LayerConfiguration>,
                                                   const std::uint8_t* payload, std::int32_t payload_size) {
    Check(payload_size >= 0);
    inside(payload, static_cast<std::size_t>(payload_size));
  };
  // No names at all, two configured names, and a list that ends in a name the group lacks.
  const std::vector<std::vector<std::string>> requests = {{}, {"A", "C"}, {"D", "B", "Nope"}};
  const tesk::geo::TileKey tiles[] = {root, root.GetChild(0), root.GetChild(2), root.GetChild(3).GetChild(1)};
  for (const auto& tile : tiles) {
    for (const auto& names : requests) {
      bundle.ExtractTile(tile, names, on_layer);
    }
  }

  // Every range, as the patcher reads them; bounded so one input stays fast.
  if (size >= 8) {
    // The count comes straight from the input, whatever the reader made of it, so GetLayerSetMask
    // must bear any range number. Bytes 02 01 00 00 give 258, which the loop cuts to 256. Each
    // byte is widened before its shift because data[7] << 24 could overflow a signed int.
    const std::uint32_t count = static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
                                static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
    for (std::uint32_t range = 0; range < std::min<std::uint32_t>(count, 256); ++range) {
      const auto mask = bundle.GetLayerSetMask(range);
      // Only set bits count towards the 64, so clear ones do not use up the limit. One input thus
      // asks for at most 256 * 64 = 16384 payloads here.
      std::uint32_t taken = 0;
      for (std::uint64_t index = 0; index < mask.Size() && taken < 64; ++index) {
        if (!mask.Test(index)) {
          continue;
        }
        ++taken;
        const std::uint32_t answered = bundle.GetLayerPayload(
            range, static_cast<std::uint32_t>(index),
            [&inside](const std::uint8_t* payload, std::uint32_t payload_size) { inside(payload, payload_size); });
        (void)answered;
      }
    }
  }
  return 0;
}
