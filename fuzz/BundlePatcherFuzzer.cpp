// BundlePatcher::Patch over fixed source bundles: the input gives the target
// size, the crc text and the BundlePatch bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/bundles/patch/BundlePatcher.h"
#include "tests/support/BundleBuilder.h"

namespace {

using quellan::decoder::LayerGroupConfiguration;

std::shared_ptr<const LayerGroupConfiguration> Group() {
  auto message = std::make_shared<quellan::decoder::configuration::Configuration>();
  auto& group = (*message->mutable_layer_groups())["g"];
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The keys run from "l0-4" to "l3-4" with bits 0 to 3. The source bundle below also carries a
    // payload at bit 5, which has no layer here, so patching meets an unconfigured bit too.
    auto& layer = (*group.mutable_layers_extended())["l" + std::to_string(i) + "-4"];
    layer.set_layer_bitset_index(i);
    layer.set_fully_qualified_message_name("l");
  }
  return LayerGroupConfiguration::Create("g", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tesk::test::BundleBuilder;
  static const auto configuration = Group();
  static const quellan::decoder::BundlePatcher patcher(configuration, *configuration, 2);
  static const auto source = std::make_shared<const std::vector<std::uint8_t>>(
      BundleBuilder()
          .WithLengths()
          .WithBundleData(BundleBuilder::BundleData({{"IN", 3, 5}}))
          .AddRange(6, BundleBuilder::LayerSet({{0, "ABCDEFGH"}, {1, "b"}, {3, "d"}, {5, "v"}}), 2)
          .AddRange(9, BundleBuilder::LayerSet({{2, "c"}}))
          .Build());
  if (size < 6) {
    return 0;
  }
  tesk::dataservice::read::model::Partition metadata;
  // Three little-endian bytes less 8, so sizes run from -8 to 16777207 and negative ones are tried
  // too: bytes 10 00 00 in hex give 16 - 8 = 8.
  metadata.SetDataSize(static_cast<std::int64_t>(data[0] | data[1] << 8 | data[2] << 16) - 8);
  const std::size_t crc_size = data[3] % 12;
  // The crc text takes 0 to 11 bytes, which a short input may not have. When it ends exactly at
  // the input's end, the patch is empty and still tried.
  if (4 + crc_size > size) {
    return 0;
  }
  metadata.SetCrc(std::string(reinterpret_cast<const char*>(data + 4), crc_size));
  const std::vector<std::uint8_t> patch(data + 4 + crc_size, data + size);
  std::shared_ptr<std::vector<std::uint8_t>> result;
  // Nothing that Patch answers is checked, so damaged patches may be refused freely.
  patcher.Patch(tesk::geo::TileKey::FromQuadKey64(0x5B), source, patch, metadata, result);
  return 0;
}
