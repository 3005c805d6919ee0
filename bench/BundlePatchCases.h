#pragma once

// Bundle patch cases for the benchmarks: a source bundle of a given size, the
// bundle patch that edits six of its eight layers per range by version
// patches and replaces one, and the target bundle with its metadata.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mapsdk/bundles/patch/BundlePatch.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/utils/Crc32c.h"
#include "platform/dataservice/read/model/Partition.h"
#include "tests/support/BundleBuilder.h"
#include "tests/support/F8PatchEncoder.h"

namespace tesk::bench::bundle_patch {

using quellan::decoder::LayerGroupConfiguration;
using tesk::test::BundleBuilder;
using tesk::test::F8PatchEncoder;
using Bytes = std::vector<std::uint8_t>;
using LayerPatch = quellan::decoder::BundlePatch::Message::TilePatch::LayerPatch;
namespace configuration = quellan::decoder::configuration;

constexpr std::uint32_t kPayload = 1024;  // bytes of every source layer payload
constexpr std::uint32_t kLayers = 8;      // 0-5 version-patched, 6 copied, 7 replaced
constexpr std::uint32_t kPatched = 6;
constexpr std::int32_t kRootLevel = 8;
constexpr std::int32_t kDepth = 5;  // room for 1024 ranges below the root
inline const tesk::geo::TileKey kRoot(37, 81, kRootLevel);

// The edit every version patch makes: keep the first half, insert 16 new
// bytes in place of the next 16, keep the rest. The target keeps its size.
constexpr std::uint32_t kHalf = kPayload / 2;
constexpr std::uint32_t kInsert = 16;

inline std::string Random(std::mt19937& random, std::size_t size) {
  std::string s(size, '\0');
  for (auto& ch : s) {
    ch = static_cast<char>(random() & 0xFF);
  }
  return s;
}

inline std::string Edited(const std::string& source, const std::string& insert) {
  return source.substr(0, kHalf) + insert + source.substr(kHalf + kInsert);
}

// The edit above as a version patch of diff kind 1 to 4.
inline std::string VersionPatch(int kind, const std::string& insert) {
  const bool bits = kind > 2;
  const std::uint32_t unit = bits ? 8 : 1;  // units per byte
  if (kind % 2 == 1) {
    return F8PatchEncoder::Stream(
        bits, {{0, 0, kHalf * unit, ""}, {kInsert * unit, kInsert * unit, (kPayload - kHalf - kInsert) * unit, insert}},
        bits ? 13 : 10);
  }
  return F8PatchEncoder::Sequence(bits,
                                  {{true, kHalf * unit, 0, ""},
                                   {false, kInsert * unit, 0, insert},
                                   {true, (kPayload - kHalf - kInsert) * unit, (kHalf + kInsert) * unit, ""}},
                                  bits ? 12 : 9);
}

inline std::uint32_t RangesFor(std::int64_t bundle_bytes) {
  return static_cast<std::uint32_t>(bundle_bytes / (kPayload * kLayers));
}

// One source bundle, its bundle patch and the target the patch builds.
struct BundleCase {
  std::shared_ptr<const Bytes> source;
  Bytes patch;
  Bytes target;
  tesk::dataservice::read::model::Partition metadata;
};

inline BundleCase MakeBundleCase(std::int64_t bundle_bytes) {
  std::mt19937 random(static_cast<std::uint32_t>(bundle_bytes));
  BundleBuilder source;
  BundleBuilder target;
  target.WithBundleData("");
  quellan::decoder::BundlePatch::Message message;
  for (std::uint32_t r = 0; r < RangesFor(bundle_bytes); ++r) {
    const std::uint32_t sub = (1U << (2 * kDepth)) + r;
    std::map<std::uint32_t, std::string> before;
    std::map<std::uint32_t, std::string> after;
    auto* tile = message.add_output_tiles();
    tile->set_tile_id(kRoot.AddedSubQuadKey64(sub).ToQuadKey64());
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      before[layer] = Random(random, kPayload);
      after[layer] = before[layer];
      if (layer < kPatched) {
        const std::string insert = Random(random, kInsert);
        after[layer] = Edited(before[layer], insert);
        auto* patch = tile->add_layer_patches();
        patch->set_target_layer_bitset_index(layer);
        patch->set_instruction(LayerPatch::PATCH_STACK);
        patch->add_patch_stack()->set_patch(VersionPatch(1 + static_cast<int>(layer % 4), insert));
      } else if (layer == kLayers - 1) {
        after[layer] = Random(random, kPayload);
        auto* patch = tile->add_layer_patches();
        patch->set_target_layer_bitset_index(layer);
        patch->set_instruction(LayerPatch::REPLACE);
        patch->set_replace(after[layer]);
      }
    }
    source.AddRange(sub, BundleBuilder::LayerSet(before));
    target.AddRange(sub, BundleBuilder::LayerSet(after));
  }
  BundleCase c;
  c.source = std::make_shared<const Bytes>(source.Build());
  const std::string patch = message.SerializeAsString();
  c.patch.assign(patch.begin(), patch.end());
  c.target = target.Build();
  // Without political views the patcher writes an empty bundle-data section
  // and leaves its header flag clear.
  c.target[0] = static_cast<std::uint8_t>(c.target[0] & ~2U);
  c.metadata.SetDataSize(static_cast<std::int64_t>(c.target.size()));
  char crc[16];
  std::snprintf(crc, sizeof(crc), "%x", tesk::utils::Crc32c(c.target.data(), c.target.size()));
  c.metadata.SetCrc(std::string(crc));
  return c;
}

inline const BundleCase& CaseFor(std::int64_t bundle_bytes) {
  static std::map<std::int64_t, BundleCase> cases;
  auto found = cases.find(bundle_bytes);
  if (found == cases.end()) {
    found = cases.emplace(bundle_bytes, MakeBundleCase(bundle_bytes)).first;
  }
  return found->second;
}

inline std::shared_ptr<const LayerGroupConfiguration> Group() {
  auto message = std::make_shared<configuration::Configuration>();
  auto& layers = *(*message->mutable_layer_groups())["g"].mutable_layers_extended();
  for (std::uint32_t i = 0; i < kLayers; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'L');
    name += '-';
    name += std::to_string(kRootLevel + kDepth);
    layers[name].set_layer_bitset_index(i);
  }
  return LayerGroupConfiguration::Create("g", message);
}

}  // namespace tesk::bench::bundle_patch
