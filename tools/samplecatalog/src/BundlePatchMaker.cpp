/*
 * Builds bundles from tile ranges and the patches between two such bundles. Patch compares source
 * and target range by range and layer by layer, and calls ByteDiff for layers whose payload
 * changed. The binary encoding itself is left to the test support's bundle builder and diff
 * encoder, while the patch message is plain protobuf.
 */
#include "tools/samplecatalog/BundlePatchMaker.h"

#include <algorithm>
#include <set>

#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatch.pb.h"
#include "tests/support/BundleBuilder.h"
#include "tests/support/F8PatchEncoder.h"

namespace tesk::samplecatalog {
namespace {

namespace patch = com::varnok::platform::schema::quellan::v1::experimental::patch;
using LayerPatch = patch::BundlePatch::TilePatch::LayerPatch;

// The "se" parameter of the diff's triples: runs below 256 bytes take nine
// bits each.
constexpr unsigned kSeWidth = 8;

}  // namespace

std::vector<std::uint8_t> BundlePatchMaker::Bundle(const Content& content) {
  test::BundleBuilder builder;
  builder.WithEmptyBundleDataSection();
  // The map iterates by ascending sub-key, so equal content adds its ranges in the same order.
  for (const auto& [sub_key, payloads] : content) {
    builder.AddRange(sub_key, test::BundleBuilder::LayerSet(payloads));
  }
  return builder.Build();
}

std::string BundlePatchMaker::ByteDiff(const std::string& source, const std::string& target) {
  const std::size_t limit = std::min(source.size(), target.size());
  std::size_t prefix = 0;
  while (prefix < limit && source[prefix] == target[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  // The suffix may not overlap the prefix. From "aa" to "aaa" the prefix is 2, which leaves no
  // room for a suffix, and one "a" is inserted. Without this bound the suffix would also reach 2,
  // and the unsigned length 3 - 2 - 2 below would wrap around.
  while (suffix < limit - prefix && source[source.size() - 1 - suffix] == target[target.size() - 1 - suffix]) {
    ++suffix;
  }
  const auto inserted = target.substr(prefix, target.size() - prefix - suffix);
  // A triple holds the inserted length, the source bytes skipped, the source bytes copied
  // afterwards and the inserted bytes. From "abcXdef" to "abcYYdef" this gives {0, 0, 3, ""} and
  // {2, 1, 3, "YY"}.
  std::vector<test::F8PatchEncoder::Triple> triples = {
      {0, 0, static_cast<std::uint32_t>(prefix), ""},
      {static_cast<std::uint32_t>(inserted.size()), static_cast<std::uint32_t>(source.size() - prefix - suffix),
       static_cast<std::uint32_t>(suffix), inserted},
  };
  return test::F8PatchEncoder::Stream(false, triples, kSeWidth);
}

std::string BundlePatchMaker::Patch(const geo::TileKey& root, const Content& source, const Content& target) {
  patch::BundlePatch message;
  // Walks the target only: a source range that the target lacks gets no tile patch, while an
  // unchanged range still gets one, without layer patches.
  for (const auto& [sub_key, payloads] : target) {
    auto* tile = message.add_output_tiles();
    tile->set_tile_id(root.AddedSubQuadKey64(sub_key).ToQuadKey64());
    // Static, so that `before` can refer to it without a copy when the source has no such range;
    // all layers then count as new.
    static const std::map<std::uint32_t, std::string> kNone;
    const auto found = source.find(sub_key);
    const auto& before = found == source.end() ? kNone : found->second;
    // The union of both sides' indexes, in ascending order. With source layers 0 and 2 and target
    // layers 2 and 5, layer 0 is deleted, 2 is compared and 5 is replaced.
    std::set<std::uint32_t> indexes;
    for (const auto& entry : before) {
      indexes.insert(entry.first);
    }
    for (const auto& entry : payloads) {
      indexes.insert(entry.first);
    }
    for (const std::uint32_t index : indexes) {
      const auto old_payload = before.find(index);
      const auto new_payload = payloads.find(index);
      if (new_payload == payloads.end()) {
        auto* layer = tile->add_layer_patches();
        layer->set_target_layer_bitset_index(index);
        layer->set_instruction(LayerPatch::DELETE);
        continue;
      }
      // Tested first in both conditions below, because `old_payload` may be the end iterator and
      // must not be dereferenced then.
      const bool in_source = old_payload != before.end();
      if (in_source && old_payload->second == new_payload->second) {
        continue;  // copied from the source range
      }
      auto* layer = tile->add_layer_patches();
      layer->set_target_layer_bitset_index(index);
      // A version patch can neither start from nor give an empty payload.
      if (!in_source || old_payload->second.empty() || new_payload->second.empty()) {
        layer->set_instruction(LayerPatch::REPLACE);
        layer->set_replace(new_payload->second);
        continue;
      }
      layer->set_instruction(LayerPatch::PATCH_STACK);
      // The stack gets a single entry, since the patch spans one version step.
      auto* version = layer->add_patch_stack();
      version->set_version_offset(0);
      version->set_patch(ByteDiff(old_payload->second, new_payload->second));
    }
  }
  return message.SerializeAsString();
}

}  // namespace tesk::samplecatalog
