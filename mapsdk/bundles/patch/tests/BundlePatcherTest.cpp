/*
 * Runs BundlePatcher from source bundle and serialized patch to verified target. The usual path
 * builds the expected target by hand, derives size and CRC metadata from it, and lets Patch
 * compare its own result with that metadata. Patch answers only true or false, so the failure
 * tests tell causes apart by the captured log line, and each LogCapture is opened before the call
 * it watches.
 */
#include "mapsdk/bundles/patch/BundlePatcher.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "mapsdk/bundles/patch/BundleChecksum.h"
#include "mapsdk/bundles/patch/BundlePatch.h"
#include "mapsdk/bundles/tests/BundleTestSupport.h"
#include "platform/core/utils/Crc32c.h"
#include "platform/core/utils/Md5.h"
#include "tests/support/BundleBuilder.h"
#include "tests/support/BundlePatchSample.h"
#include "tests/support/F8PatchEncoder.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using tesk::dataservice::read::model::Partition;
using tesk::test::BundleBuilder;
using tesk::test::BundlePatchSample;
using tesk::test::F8PatchEncoder;
using Message = BundlePatch::Message;
using LayerPatch = Message::TilePatch::LayerPatch;
using Bytes = BundlePatcher::Bytes;

// Log lines name this root as 91, binary 1011011: a leading one, then two bits for each of the
// three levels.
const tesk::geo::TileKey kRoot = BundlePatchSample::Root();  // level 3
const tesk::geo::TileKey kTile = BundlePatchSample::Tile();
// Bundles and some log lines use this key relative to the root, while patch messages carry the
// full 64-bit key of kTile. It must stay below kTile, since globals in one source file are
// initialized in order of definition.
const std::uint32_t kTileSub = static_cast<std::uint32_t>(kTile.GetSubQuadKey64(2));

std::shared_ptr<const Bytes> Source() { return std::make_shared<Bytes>(BundlePatchSample::Source()); }

Message Patch() { return BundlePatchSample::Patch(); }

Bytes Target(const std::string& layer0) { return BundlePatchSample::Target(layer0); }

// Each line starts with a newline so that the log reads as a block after the gtest message it is
// appended to.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\n" + line;
  return out;
}

// A one-range target without political views: the patcher still writes an
// empty bundle-data section, with the header's bundle-data flag clear.
Bytes OneRange(const std::string& layer_set) {
  Bytes bytes = BundleBuilder().WithBundleData("").AddRange(kTileSub, layer_set).Build();
  // Clears bit 1 only. It has to happen before Metadata is called on the result, because the CRC
  // covers this byte too.
  bytes[0] = static_cast<std::uint8_t>(bytes[0] & ~2U);
  return bytes;
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lower case, without prefix or leading zeros, so 0xAB gives "ab". At most 8 digits and the
// terminator are written.
std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// Derived from the expected target, so a successful Patch already means that the rebuilt bundle
// has the right size and CRC. No MD5 checksum is set.
Partition Metadata(const Bytes& target) {
  Partition partition;
  partition.SetDataSize(static_cast<std::int64_t>(target.size()));
  partition.SetCrc(Hex32(tesk::utils::Crc32c(target.data(), target.size())));
  return partition;
}

// Both groups are made from the same layer keys, so only the version difference varies between
// tests.
BundlePatcher MakePatcher(std::int32_t difference) {
  const auto layers = BundlePatchSample::LayerKeys();
  return BundlePatcher(test::MakeGroup(layers), *test::MakeGroup(layers), difference);
}

TEST(BundlePatcherTest, RebuildsTheTargetForEachVersionDifference) {
  // One patch serves all three cases, and a larger difference applies more of its stack. Layer 0
  // starts as ABCDEFGH: the first step puts Z in front, the second inserts xy before EF and drops
  // GH, and the third turns A into Q.
  const struct {
    std::int32_t difference;
    std::string layer0;
  } cases[] = {{1, "ZABCDEFGH"}, {2, "ZABCDxyEF"}, {3, "ZQBCDxyEF"}};
  const Bytes patch = ToBytes(Patch().SerializeAsString());
  for (const auto& c : cases) {
    const Bytes target = Target(c.layer0);
    tesk::test::LogCapture log;
    std::shared_ptr<Bytes> result;
    // Stops the test on failure, since the result is dereferenced below.
    ASSERT_TRUE(MakePatcher(c.difference).Patch(kRoot, Source(), patch, Metadata(target), result))
        << c.difference << Joined(log.Lines());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, target) << c.difference;
    EXPECT_TRUE(log.Contains("Binary patch applied successfully, bundle_root=91, bundle_size=" +
                             std::to_string(target.size())));
  }
}

TEST(BundlePatcherTest, WrongCrcFails) {
  const Bytes target = Target("ZABCDxyEF");
  Partition metadata = Metadata(target);
  // Size and content stay right and only the CRC is wrong, so the rebuild itself succeeds and the
  // verification has to reject it. The result pointer must then stay empty.
  metadata.SetCrc("12345678");
  tesk::test::LogCapture log;
  std::shared_ptr<Bytes> result;
  EXPECT_FALSE(MakePatcher(2).Patch(kRoot, Source(), ToBytes(Patch().SerializeAsString()), metadata, result));
  EXPECT_FALSE(result);
  const std::string computed = Hex32(tesk::utils::Crc32c(target.data(), target.size()));
  EXPECT_TRUE(log.Contains("Binary patching failed, crc mismatch, metadata_crc=12345678, computed_crc=" + computed));
}

TEST(BundlePatcherTest, NeitherCrcNorChecksumFailsQuietly) {
  const Bytes target = Target("ZABCDxyEF");
  // Built by hand because Metadata would fill in a CRC.
  Partition metadata;
  metadata.SetDataSize(static_cast<std::int64_t>(target.size()));
  tesk::test::LogCapture log;
  std::shared_ptr<Bytes> result;
  EXPECT_FALSE(MakePatcher(2).Patch(kRoot, Source(), ToBytes(Patch().SerializeAsString()), metadata, result));
  EXPECT_FALSE(result);
  // Exactly one line is allowed: the summary from Patch. A missing value must not be reported as a
  // mismatch.
  ASSERT_EQ(log.Lines().size(), 1U) << Joined(log.Lines());
  // The match stops at patch_time= because the measured time differs from run to run.
  EXPECT_TRUE(log.Contains("Failed to verify patched bundle, bundle_root=91, patch_time="));
}

// A source layer set whose mask lists layer 3 without a payload for it: the
// copy fails the range instead of shifting payloads to other layers.
TEST(BundlePatcherTest, FailedSourceReadFailsTheTilePatch) {
  com::varnok::platform::schema::quellan::v1::LayerSet damaged;
  // Three bits are set (1 + 2 + 8 = 11) but only two payloads follow, so layers 0 and 1 can be
  // read and layer 3 cannot.
  damaged.set_layer_bitset1(0xB);  // layers 0, 1 and 3
  damaged.add_layer_payloads("a");
  damaged.add_layer_payloads("b");
  const auto source =
      std::make_shared<Bytes>(BundleBuilder().AddRange(kTileSub, damaged.SerializeAsString()).Build());
  Message message;
  // A tile patch without layer patches copies the source layers as they are, which brings the copy
  // to the damaged entry.
  message.add_output_tiles()->set_tile_id(kTile.ToQuadKey64());
  // Serves only to give valid metadata; the patch fails before a result could be compared with it.
  const Bytes target = OneRange(BundleBuilder::LayerSet({{0, "a"}, {1, "b"}}));
  tesk::test::LogCapture log;
  std::shared_ptr<Bytes> result;
  EXPECT_FALSE(MakePatcher(1).Patch(kRoot, source, ToBytes(message.SerializeAsString()), Metadata(target), result));
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.Contains("ApplyLayerPatches failed, can't read source layer, target_start_tile_id=" +
                           std::to_string(kTileSub) + ", source_tile_range_index=0, source_layer_index=3"))
      << Joined(log.Lines());
  EXPECT_TRUE(log.Contains("PatchBundle failed, can't apply tile patch"));
}

TEST(BundlePatcherTest, InputChecks) {
  const Bytes target = Target("ZABCDxyEF");
  const Bytes patch = ToBytes(Patch().SerializeAsString());
  // Each case spoils one input and leaves the others valid, so the logged line points to that
  // input. Size 0 passes the range check and fails later, when the header finds no room; a size 3
  // bytes too large fails only once the bundle has been rebuilt.
  const struct {
    const char* name;
    std::int32_t difference;
    bool source;
    std::optional<std::int64_t> data_size;
    std::string line;
  } cases[] = {
      {"no source", 2, false, 10, "Patch issue, source_bundle_data is nullptr, bundle_root=91"},
      {"zero difference", 0, true, 10, "Patch issue, version_difference is incorrect, version_difference_=0"},
      {"negative difference", -1, true, 10, "Patch issue, version_difference is incorrect"},
      {"no size", 2, true, std::nullopt, "Patch issue, target_data_size is boost::none bundle_root=91"},
      {"negative size", 2, true, -5, "target_data_size is out of range"},
      {"huge size", 2, true, 1LL << 50, "target_data_size is out of range"},
      {"zero size", 2, true, 0, "PatchBundle failed, bundle header doesn't fit in a raw_data"},
      {"size above target", 2, true, static_cast<std::int64_t>(target.size()) + 3,
       "PatchBundle failed, patched bundle size differs from expected"},
  };
  for (const auto& c : cases) {
    Partition metadata = Metadata(target);
    // Replaces the size taken from the target, while the CRC stays as computed.
    metadata.SetDataSize(c.data_size);
    tesk::test::LogCapture log;
    std::shared_ptr<Bytes> result;
    EXPECT_FALSE(MakePatcher(c.difference).Patch(kRoot, c.source ? Source() : nullptr, patch, metadata, result))
        << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
  }
}

// The header counts sub-keys and lengths in 32 bits: larger ones are refused.
TEST(BundlePatcherTest, RangesBeyondThirtyTwoBitsAreRefused) {
  // Relative to the root, a key 16 levels down needs a leading one and 16 pairs of bits. With
  // child 0 at each level that is 2^32 = 4294967296, one more than 32 bits can hold.
  tesk::geo::TileKey deep = kRoot;
  for (int level = 0; level < 16; ++level) {
    deep = deep.GetChild(0);
  }
  // A length is the repeat count plus one: 0xFFFFFFFF gives 2^32, and 2^64 - 1 wraps to 0, which
  // must be refused as well. Shifting the root key right by 2 drops one level, so 91 becomes its
  // parent 22, which is not under the root.
  const struct {
    const char* name;
    std::uint64_t tile_id;
    std::uint64_t tile_repeat_count;
    std::string line;
  } cases[] = {
      {"16 levels below the root", deep.ToQuadKey64(), 0,
       "PatchBundle failed, start id of a target tile range is out of range, source_bundle_root=91, "
       "target_tile_range_index=0, target_start_quad_key=" + std::to_string(deep.ToQuadKey64())},
      {"above the root", kRoot.ToQuadKey64() >> 2, 0, "start id of a target tile range is out of range"},
      {"length 2^32", kTile.ToQuadKey64(), 0xFFFFFFFFULL,
       "PatchBundle failed, length of a target tile range is out of range, source_bundle_root=91, "
       "target_tile_range_index=0, length=4294967296"},
      {"length wraps to 0", kTile.ToQuadKey64(), ~0ULL, "length of a target tile range is out of range"},
  };
  const Bytes target = Target("ZABCDxyEF");
  for (const auto& c : cases) {
    Message message;
    auto* tile = message.add_output_tiles();
    tile->set_tile_id(c.tile_id);
    tile->set_tile_repeat_count(c.tile_repeat_count);
    tesk::test::LogCapture log;
    std::shared_ptr<Bytes> result;
    EXPECT_FALSE(MakePatcher(1).Patch(kRoot, Source(), ToBytes(message.SerializeAsString()), Metadata(target), result))
        << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name << Joined(log.Lines());
  }
}

// One tile patch over the first source range, with the given layer patches.
bool PatchOneRange(const std::vector<LayerPatch>& layers, bool ignore_source, const Bytes& target) {
  Message message;
  auto* tile = message.add_output_tiles();
  tile->set_tile_id(kTile.ToQuadKey64());
  tile->set_ignore_source_tile(ignore_source);
  for (const auto& layer : layers) {
    *tile->add_layer_patches() = layer;
  }
  std::shared_ptr<Bytes> result;
  return MakePatcher(1).Patch(kRoot, Source(), ToBytes(message.SerializeAsString()), Metadata(target), result);
}

// The replace text is set for each instruction and stays empty unless the caller passes one.
// PATCH_STACK also gets a single version entry, enough for the version difference of 1 that
// PatchOneRange uses.
LayerPatch Layer(std::uint32_t index, LayerPatch::Instruction instruction, std::string replace = {}) {
  LayerPatch layer;
  layer.set_target_layer_bitset_index(index);
  layer.set_instruction(instruction);
  layer.set_replace(std::move(replace));
  if (instruction == LayerPatch::PATCH_STACK) {
    auto* version = layer.add_patch_stack();
    // A sequence patch with one command, which carries the literal Z.
    version->set_patch(F8PatchEncoder::Sequence(false, {{false, 1, 0, "Z"}}, 2));
  }
  return layer;
}

TEST(BundlePatcherTest, LayerPatchOutcomes) {
  const auto d = LayerPatch::DELETE;
  const Bytes all_deleted = OneRange("");
  {
    tesk::test::LogCapture log;
    // The source range holds layers 0 to 3, so deleting these four leaves an empty layer set,
    // while the range itself remains.
    EXPECT_TRUE(PatchOneRange({Layer(0, d), Layer(1, d), Layer(2, d), Layer(3, d)}, false, all_deleted));
    // With the source tile ignored, nothing is copied from it: only the replaced layer 2 may
    // appear in the target.
    EXPECT_TRUE(PatchOneRange({Layer(2, LayerPatch::REPLACE, "r")}, true,
                              OneRange(BundleBuilder::LayerSet({{2, "r"}}))));
  }
  {
    tesk::test::LogCapture log;
    // Layer 4 is absent from the source, so a patch stack has no bytes to work on; a new layer has
    // to come through REPLACE.
    EXPECT_FALSE(PatchOneRange({Layer(4, LayerPatch::PATCH_STACK)}, false, all_deleted));
    EXPECT_TRUE(log.Contains("ApplyLayerPatches failed, new target layer should be added using REPLACE instruction, "
                             "target_start_tile_id=" + std::to_string(kTileSub) +
                             ", target_layer_index=4, instruction=0, ignore_source_tile=false"));
  }
  {
    // Unsorted layer patches: the mask is sized by the largest index.
    const Bytes expected =
        OneRange(BundleBuilder::LayerSet({{0, "ABCDEFGH"}, {1, "x"}, {3, "keep"}, {9, "y"}}));
    tesk::test::LogCapture log;
    EXPECT_TRUE(PatchOneRange({Layer(9, LayerPatch::REPLACE, "y"), Layer(1, LayerPatch::REPLACE, "x"),
                               Layer(2, d)},
                              false, expected));
  }
}

// An empty payload differs from a missing layer: the mask lists layer 0, yet a patch stack on it
// is refused, while a plain copy keeps it.
TEST(BundlePatcherTest, EmptySourcePayloadUnderPatchStack) {
  const auto source = std::make_shared<Bytes>(
      BundleBuilder().AddRange(kTileSub, BundleBuilder::LayerSet({{0, ""}, {1, "b"}})).Build());
  Message message;
  auto* tile = message.add_output_tiles();
  tile->set_tile_id(kTile.ToQuadKey64());
  *tile->add_layer_patches() = Layer(0, LayerPatch::PATCH_STACK);
  // This is the bundle that would result if the empty payload were accepted as a patch source, so
  // the failure cannot be put down to mismatched metadata.
  const Bytes target = OneRange(BundleBuilder::LayerSet({{0, "Z"}, {1, "b"}}));
  tesk::test::LogCapture log;
  std::shared_ptr<Bytes> result;
  EXPECT_FALSE(MakePatcher(1).Patch(kRoot, source, ToBytes(message.SerializeAsString()), Metadata(target), result));
  EXPECT_TRUE(log.Contains("ApplyPatchStack failed, no data for layer in a source tile, source_tile_range_index=0, "
                           "source_layer_index=0"));
  // Copied without a layer patch, the empty payload stays an empty entry.
  const Bytes copied = OneRange(BundleBuilder::LayerSet({{0, ""}, {1, "b"}}));
  Message copy;
  copy.add_output_tiles()->set_tile_id(kTile.ToQuadKey64());
  EXPECT_TRUE(MakePatcher(1).Patch(kRoot, source, ToBytes(copy.SerializeAsString()), Metadata(copied), result));
}

TEST(BundlePatcherTest, VerifyChecksum) {
  const Bytes bundle = ToBytes("123456789");
  // 0xE3069283 is the standard check value of CRC-32C for this text; the hex strings in the cases
  // below depend on it.
  EXPECT_EQ(tesk::utils::Crc32c(bundle.data(), bundle.size()), 0xE3069283U);
  const std::string md5 = tesk::utils::Md5Hex(bundle.data(), bundle.size());
  std::string upper_md5 = md5;
  for (auto& ch : upper_md5) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A non-empty CRC decides alone, so a good MD5 does not rescue a bad one; an empty CRC falls
  // through to the MD5. The CRC is compared as a number by its low 32 bits, so case, a 0x prefix
  // and extra leading digits do not matter: 7fe3069283 still counts as e3069283. The MD5 is
  // compared as text, and upper case fails.
  const struct {
    const char* name;
    std::optional<std::string> crc;
    std::optional<std::string> checksum;
    bool ok;
    std::string line;
  } cases[] = {
      {"crc", "e3069283", std::nullopt, true, ""},
      {"crc 0x", "0xe3069283", std::nullopt, true, ""},
      {"crc upper", "E3069283", std::nullopt, true, ""},
      {"crc long", "7fe3069283", std::nullopt, true, ""},
      {"crc 16 digits", "0x00000001e3069283", std::nullopt, true, ""},
      {"bad crc, good md5", "e3069284", md5, false, "Binary patching failed, crc mismatch, metadata_crc=e3069284, "
                                                    "computed_crc=e3069283"},
      {"empty crc, good md5", "", md5, true, ""},
      {"upper md5", std::nullopt, upper_md5, false, "Binary patching failed, checksum mismatch, metadata_md5=" +
                                                        upper_md5 + ", computed checksum=" + md5},
      {"neither", std::nullopt, std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    Partition metadata;
    metadata.SetCrc(c.crc);
    metadata.SetChecksum(c.checksum);
    tesk::test::LogCapture log;
    EXPECT_EQ(BundlePatcher::VerifyChecksum(kRoot, bundle, metadata), c.ok) << c.name;
    // A bundle downloaded whole is judged by the same rule, but one without
    // a value to check against is told apart from a mismatch.
    using Verdict = BundleChecksum::Verdict;
    const BundleChecksum check = BundleChecksum::Check(bundle, metadata);
    // An empty expected line on a failing case marks the one without any value to compare, which
    // must give kNoValue.
    EXPECT_EQ(check.verdict, c.ok ? Verdict::kMatch : c.line.empty() ? Verdict::kNoValue : Verdict::kMismatch)
        << c.name;
    if (check.verdict == Verdict::kMismatch) {
      // The detail is the log line without its prefix, so both ways of checking must word a
      // mismatch alike.
      EXPECT_EQ("Binary patching failed, " + check.detail, c.line) << c.name;
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Contains(c.line)) << c.name;
      // Only one of the two values may be judged, so a single bundle must not produce both
      // messages.
      EXPECT_FALSE(log.Contains("checksum mismatch") && log.Contains("crc mismatch")) << c.name;
    } else {
      // Matches and the case without a value log nothing here; the summary line seen in the quiet
      // test comes from Patch.
      EXPECT_TRUE(log.Lines().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quellan::decoder
