/*
 * Feeds hand-built bundles to Bundle and checks which layers it reports, with which bytes, and
 * what it logs when the data is malformed. Most tests follow one path: a builder lays out ranges
 * and layer sets, Share wraps the bytes, Extract collects the callbacks of ExtractTile, and the
 * collected list is compared as a whole, order included. Extract appends to its list, so tests
 * that reuse one clear it in between or expect the sum. Malformed layer sets are spelled out as
 * raw wire bytes, where a tag byte is the field number times 8 plus the wire type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/bundles/Bundle.h"
#include "mapsdk/bundles/tests/BundleTestSupport.h"
#include "tests/support/BundleBuilder.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder::test {
namespace {

using tesk::geo::TileKey;
using tesk::test::BundleBuilder;
using tesk::test::LogCapture;

const TileKey kRoot(5, 9, 14);

std::string Warn(const std::string& text) { return "[WARN] Bundle - " + text; }
std::string Error(const std::string& text) { return "[ERROR] Bundle - " + text; }

class BundleReaderTest : public ::testing::Test {
 protected:
  // Each key is a layer name and a level, each number the layer's bit in the mask. Five layers
  // belong to level 14, the level of the root. A has bit 0 there but bit 1 at level 15, and D's
  // bit 40 lies beyond the first 32-bit mask word.
  std::shared_ptr<const LayerGroupConfiguration> group_ =
      MakeGroup({{"A-14", 0}, {"B-14", 2}, {"C-14", 5}, {"CV-14", 6}, {"A-15", 1}, {"D-14", 40}});
  const std::string root_ = kRoot.ToTileId();
};

TEST_F(BundleReaderTest, ShortBundleHasAnInvalidHeader) {
  LogCapture log;
  // Seven bytes cannot hold the two leading header words. Construction only logs this; the later
  // calls return false, not found or an empty mask, and no callback is made.
  const Bundle bundle(kRoot, Share(std::vector<std::uint8_t>(7, 0)), group_);
  EXPECT_TRUE(log.Contains(Warn("Bundle size < 8 bytes, bundle_root=" + root_ + ", size=7")));
  std::vector<Reported> reported;
  EXPECT_FALSE(Extract(bundle, kRoot, {"A"}, reported));
  EXPECT_TRUE(log.Contains(Warn("Bundle header is invalid, tile_key=" + root_ + ", bundle_root=" + root_)));
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(bundle.FindTileRange(1).found);
  EXPECT_EQ(bundle.GetLayerSetMask(0).Size(), 0u);

  const Bundle no_bytes(kRoot, nullptr, group_);
  EXPECT_TRUE(log.Contains(Warn("Bundle data not set")));
}

TEST_F(BundleReaderTest, EmptyBundleReportsEveryLayerAbsent) {
  const Bundle bundle(kRoot, Share(BundleBuilder().Build()), group_);
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"C", "A"}, reported));
  // With no range for the tile the absent layers come in the order they were asked for, C before
  // A. Once a layer set has been read, the order is that of the mask bits instead, as
  // PayloadsAreWalkedInIndexOrder shows.
  EXPECT_EQ(reported, (std::vector<Reported>{Absent("C", "C-14"), Absent("A", "A-14")}));

  // No names: every layer of the tile's level, and unknown names still get a call.
  reported.clear();
  EXPECT_TRUE(Extract(bundle, kRoot, {}, reported));
  // A, B, C, CV and D; A-15 belongs to another level and is left out.
  EXPECT_EQ(reported.size(), 5u);
  LogCapture log;
  reported.clear();
  EXPECT_TRUE(Extract(bundle, kRoot, {"Nope"}, reported));
  EXPECT_EQ(reported, std::vector<Reported>{Absent("Nope", "-")});
  EXPECT_TRUE(log.Contains(Warn("IterateLayers issue, unknown layer, layer_name=Nope, level=14")));
}

TEST_F(BundleReaderTest, HugeRangeCountDoesNotWrapTheHeaderSize) {
  std::vector<std::uint8_t> bytes = {0, 0, 0, 0, 0, 0, 0, 0x40};  // N = 2^30, 4N(2 + 0) = 2^33
  LogCapture log;
  const Bundle bundle(kRoot, Share(bytes), group_);
  // The full sum is 8 + 8589934592 bytes. In 32 bits the 2^33 would wrap to 0, and these 8 bytes
  // would pass as a complete header.
  EXPECT_TRUE(log.Contains(
      Warn("Bundle data too short, bundle_root=" + root_ + ", size=8, expected at least 8589934600 bytes")));
  std::vector<Reported> reported;
  EXPECT_FALSE(Extract(bundle, kRoot, {"A"}, reported));
}

TEST_F(BundleReaderTest, SubKeysBelowTheRoot) {
  const auto bytes = BundleBuilder()
                         .AddRange(1, BundleBuilder::LayerSet({{0, "root"}}))
                         .AddRange(6, BundleBuilder::LayerSet({{1, "child"}}))
                         .Build();
  // The root has sub key 1 and a child has 4 * 1 + its number, so child 2 is found under 6. Child
  // 1 would be 5, which no range covers, so it is reported absent but still with its level 15
  // configuration.
  const Bundle bundle(kRoot, Share(bytes), group_);
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"A"}, reported));
  // Child 2: column bit 0, row bit 1.
  EXPECT_TRUE(Extract(bundle, kRoot.GetChild(2), {"A"}, reported));
  EXPECT_TRUE(Extract(bundle, kRoot.GetChild(1), {"A"}, reported));
  EXPECT_EQ(reported, (std::vector<Reported>{Present("A", "A-14", "root"), Present("A", "A-15", "child"),
                                             Absent("A", "A-15")}));
}

TEST_F(BundleReaderTest, FindTileRange) {
  const std::string set = BundleBuilder::LayerSet({{0, "x"}});
  const Bundle single(kRoot, Share(BundleBuilder().AddRange(1, set).AddRange(4, set).AddRange(8, set).Build()),
                      group_);
  const Bundle spans(
      kRoot,
      Share(BundleBuilder().WithLengths().AddRange(1, set, 1).AddRange(4, set, 4).AddRange(8, set, 4).Build()),
      group_);
  const Bundle equal(kRoot, Share(BundleBuilder().AddRange(3, set).AddRange(3, set).Build()), group_);
  struct Case {
    const Bundle* bundle;
    std::uint32_t sub_key;
    bool found;
    std::uint32_t index;
  };
  // Without lengths a range covers just its start, so 5 falls between 4 and 8. With lengths, start
  // 4 and length 4 cover 4 to 7, and start 8 covers 8 to 11, which leaves 12 outside. Among equal
  // starts the last range is taken, hence index 1 for key 3. Key 0 lies before every start.
  const Case cases[] = {
      {&single, 4, true, 1}, {&single, 5, false, 0}, {&single, 1, true, 0},  {&single, 8, true, 2},
      {&single, 9, false, 0}, {&single, 0, false, 0}, {&spans, 5, true, 1},  {&spans, 7, true, 1},
      {&spans, 11, true, 2},  {&spans, 12, false, 0}, {&spans, 0, false, 0}, {&equal, 3, true, 1},
  };
  for (const auto& c : cases) {
    const auto found = c.bundle->FindTileRange(c.sub_key);
    EXPECT_EQ(found.found, c.found) << c.sub_key;
    if (c.found) {
      EXPECT_EQ(found.tile_range_index, c.index) << c.sub_key;
    }
  }
}

TEST_F(BundleReaderTest, PayloadsAreWalkedInIndexOrder) {
  const auto bytes = Share(BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{0, "zero"}, {5, "five"}})).Build());
  const Bundle bundle(kRoot, bytes, group_);
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"C"}, reported));
  // Payloads carry no layer number; their position among the set mask bits tells them apart. Bit 5
  // is the second set bit, so \"zero\" has to be stepped over to reach \"five\".
  ASSERT_EQ(reported, std::vector<Reported>{Present("C", "C-14", "five")});
  // A pointer into the bundle bytes, not a copy.
  EXPECT_GE(reported[0].data, bytes->data());
  EXPECT_LT(reported[0].data, bytes->data() + bytes->size());

  const Bundle only_five(kRoot, Share(BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{5, "five"}})).Build()),
                         group_);
  reported.clear();
  EXPECT_TRUE(Extract(only_five, kRoot, {"C", "B"}, reported));
  // B is asked for last but has the lower bit, 2 against 5, so it is reported first, and as absent
  // because its bit is clear.
  EXPECT_EQ(reported, (std::vector<Reported>{Absent("B", "B-14"), Present("C", "C-14", "five")}));

  // Mask words past the first: layer 40 lives in word 1.
  const Bundle high(kRoot, Share(BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{2, "b"}, {40, "d"}})).Build()),
                    group_);
  reported.clear();
  // Bit 40 is bit 8 of word 1. Its payload is the second one, since only bit 2 is set below it.
  EXPECT_TRUE(Extract(high, kRoot, {"D", "B"}, reported));
  EXPECT_EQ(reported, (std::vector<Reported>{Present("B", "B-14", "b"), Present("D", "D-14", "d")}));
}

TEST_F(BundleReaderTest, PayloadBeyondTheLayerSetFails) {
  // Mask bits 0 and 5; the first payload claims 10 bytes of the 2 left.
  const std::string set = std::string("\x08\x21", 2) + "\x6A\x0A" + "ab";
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, set).Build()), group_);
  LogCapture log;
  std::vector<Reported> reported;
  // The same broken payload gives two different lines: A wants it, so getting it fails, while C
  // merely has to step over it. Neither request makes a callback.
  EXPECT_FALSE(Extract(bundle, kRoot, {"A"}, reported));
  EXPECT_TRUE(log.Contains(Error("Invalid payload data")));
  EXPECT_TRUE(log.Contains(Error("Failed to get a layer payload, index=0")));
  EXPECT_FALSE(Extract(bundle, kRoot, {"C"}, reported));
  EXPECT_TRUE(log.Contains(Warn("Failed to skip a layer payload, index=0")));
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(bundle.GetLayerPayload(0, 5, nullptr), 0u);
  EXPECT_TRUE(log.Contains(Warn("Failed to skip/get a layer payload, layer_bitset_index=0")));
}

TEST_F(BundleReaderTest, PayloadsPastTheHighestRequestedIndexAreNotRead) {
  // The second payload claims 127 bytes and has none. A's payload is the first, so the walk ends
  // once that is delivered; only the tag of the next payload has been read by then, not its count.
  const std::string set = std::string("\x08\x21", 2) + "\x6A\x01" + "a" + "\x6A\x7F";
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, set).Build()), group_);
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"A"}, reported));
  EXPECT_EQ(reported, std::vector<Reported>{Present("A", "A-14", "a")});
}

TEST_F(BundleReaderTest, PoliticalViews) {
  struct Case {
    const char* what;
    // Each entry names a view, the mask bit of the original layer and the bit of the layer that
    // replaces it.
    std::vector<BundleBuilder::PoliticalViewEntry> entries;
    std::map<std::uint32_t, std::string> payloads;
    std::optional<std::string> view;
    Reported expected;
    std::string line;
  };
  // Bit 5 is C and bit 6 is CV. A mapping applies only if its view matches and its target bit is
  // set in the mask; otherwise C's own payload is reported. When the target has no configuration,
  // as with bit 9, the target's payload is still delivered, but under the name and configuration
  // of C.
  const Case cases[] = {
      {"variant present", {{"IN", 5, 6}}, {{5, "c"}, {6, "cv"}}, "IN", Present("CV", "CV-14", "cv"), ""},
      {"variant missing",
       {{"IN", 5, 6}},
       {{5, "c"}},
       "IN",
       Present("C", "C-14", "c"),
       "Mapped bitset index is not present in available layers mask, mapped_bitset_index=6, "
       "available_layers_mask.size()=32"},
      {"variant unknown to the configuration", {{"IN", 5, 9}}, {{5, "c"}, {9, "x"}}, "IN", Present("C", "C-14", "x"),
       ""},
      {"other view", {{"CN", 5, 6}}, {{5, "c"}, {6, "cv"}}, "IN", Present("C", "C-14", "c"), ""},
      {"no view", {{"IN", 5, 6}}, {{5, "c"}, {6, "cv"}}, std::nullopt, Present("C", "C-14", "c"), ""},
      {"first entry of an original wins",
       {{"IN", 5, 6}, {"IN", 5, 0}},
       {{0, "a"}, {5, "c"}, {6, "cv"}},
       "IN",
       Present("CV", "CV-14", "cv"),
       ""},
  };
  for (const auto& c : cases) {
    const auto bytes = BundleBuilder()
                           .WithBundleData(BundleBuilder::BundleData(c.entries))
                           .AddRange(1, BundleBuilder::LayerSet(c.payloads))
                           .Build();
    LogCapture log;
    const Bundle bundle(kRoot, Share(bytes), group_, c.view);
    std::vector<Reported> reported;
    EXPECT_TRUE(Extract(bundle, kRoot, {"C"}, reported)) << c.what;
    EXPECT_EQ(reported, std::vector<Reported>{c.expected}) << c.what;
    // An empty line means that the case makes no claim about the log.
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Contains(Warn(c.line))) << c.what;
    }
  }

  // A bundle whose bundle-data flag is clear is not searched for views.
  const auto plain = BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{5, "c"}, {6, "cv"}})).Build();
  const Bundle bundle(kRoot, Share(plain), group_, "IN");
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"C"}, reported));
  EXPECT_EQ(reported, std::vector<Reported>{Present("C", "C-14", "c")});
}

TEST_F(BundleReaderTest, BadBundleDataLeavesTheBundleUsable) {
  // Both bytes have the continuation bit set and nothing follows, so the varint never ends and
  // parsing fails. Only the view mappings are lost; the layer set is read as usual.
  const auto bytes = BundleBuilder()
                         .WithBundleData(std::string("\xFF\xFF", 2))
                         .AddRange(1, BundleBuilder::LayerSet({{5, "c"}}))
                         .Build();
  LogCapture log;
  const Bundle bundle(kRoot, Share(bytes), group_, "IN");
  EXPECT_TRUE(log.Contains(Warn("Failed to parse BundleData, bundle_root=" + root_)));
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"C"}, reported));
  EXPECT_EQ(reported, std::vector<Reported>{Present("C", "C-14", "c")});
}

TEST_F(BundleReaderTest, EmptyRequestedMaskMakesNoCallback) {
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{5, "c"}})).Build()), group_);
  LogCapture log;
  std::vector<Reported> reported;
  // The tile has a range here, so unknown names end in an empty mask and get no call, unlike in
  // the bundle without ranges, where an unknown name is reported absent. The result is still true,
  // whereas a null layer group below gives false.
  EXPECT_TRUE(Extract(bundle, kRoot, {"Nope", "Other"}, reported));
  EXPECT_TRUE(reported.empty());
  EXPECT_TRUE(log.Contains(
      "[INFO] Bundle - No data on specified level, requested layer mask is empty, layer_names=Nope, Other, level=14"));

  const Bundle no_group(kRoot, Share(BundleBuilder().Build()), nullptr);
  EXPECT_FALSE(Extract(no_group, kRoot, {"A"}, reported));
  EXPECT_TRUE(log.Contains(Warn("Layer group configuration not set, tile_key=" + root_ + ", bundle_root=" + root_)));
}

TEST_F(BundleReaderTest, MaskPart) {
  struct Case {
    const char* what;
    std::string layer_set;  // without its size prefix
    std::string line;       // empty: readable
  };
  // The zero byte is no clean end of input, so it counts as field 0. 0x1A is field 3 with wire
  // type 2. 0x08 0x01 sets bit 0 but brings no payload for it, and 0x80 announces a further varint
  // byte that the layer set does not have. 0x48 is field 9 as a varint, and 0x4A 0x05 claims five
  // bytes where one is left.
  const Case cases[] = {
      {"explicit zero tag", std::string("\x00", 1), "Invalid tag for a layer bitset, expected WIRETYPE_VARINT, tag_field_number=0"},
      {"word 2 length-delimited", std::string("\x1A\x01\x00", 3),
       "Invalid tag for a layer bitset, expected WIRETYPE_VARINT, tag_field_number=3"},
      {"mask words and nothing after", std::string("\x08\x01", 2), "Layer payload tag is invalid"},
      {"truncated mask word", std::string("\x08\x80", 2), "Failed to read a layer bit set, tag_field_number=1"},
      {"run not length-delimited", std::string("\x48\x01", 2),
       "Invalid tag for a layer bitset, expected WIRETYPE_LENGTH_DELIMITED, tag_field_number=9"},
      {"run past the set", std::string("\x4A\x05\x01", 3), "Failed to read a layer bit set, tag_field_number=9"},
  };
  for (const auto& c : cases) {
    const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, c.layer_set).Build()), group_);
    LogCapture log;
    std::vector<Reported> reported;
    EXPECT_FALSE(Extract(bundle, kRoot, {"A"}, reported)) << c.what;
    EXPECT_TRUE(log.Contains(Warn(c.line))) << c.what;
    EXPECT_TRUE(log.Contains(Warn("Failed to process layer set, tile_key=" + root_ + ", bundle_root=" + root_)))
        << c.what;
    EXPECT_EQ(bundle.GetLayerSetMask(0).Size(), 0u) << c.what;
    EXPECT_TRUE(log.Contains(Warn("Failed to process layer set, tile_range_index=0"))) << c.what;
  }

  LogCapture log;
  // A raw range gets no size prefix, so the single 0xFF is itself the start of the layer set
  // length, a varint that breaks off.
  const Bundle no_count(kRoot, Share(BundleBuilder().AddRawRange(1, std::string("\xFF", 1)).Build()), group_);
  EXPECT_EQ(no_count.GetLayerSetMask(0).Size(), 0u);
  EXPECT_TRUE(log.Contains(Warn("Failed to read the layer set length")));
}

TEST_F(BundleReaderTest, MaskWordsAreOnlyEverAdded) {
  // Field 2, then field 1, then field 1 again, then two payloads.
  const std::string set = std::string("\x10\x01\x08\x01\x08\x04", 6) + "\x6A\x01" + "a" + "\x6A\x01" + "b" +
                          "\x6A\x01" + "c";
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, set).Build()), group_);
  const LayerBitset mask = bundle.GetLayerSetMask(0);
  EXPECT_EQ(mask.Size(), 64u);
  // Field 2 sets bit 32. Field 1 comes twice, with 1 and then 4, and the values are ORed to 5. The
  // lower word arriving later does not shrink the mask back to 32 bits.
  EXPECT_EQ(mask.Words(), (std::vector<std::uint32_t>{5, 1}));
  std::string payload;
  // The set bits are 0, 2 and 32, so layer 32 owns the third payload; the 1 returned is its size
  // in bytes.
  EXPECT_EQ(bundle.GetLayerPayload(0, 32, [&payload](const std::uint8_t* data, std::uint32_t size) {
    payload.assign(reinterpret_cast<const char*>(data), size);
  }), 1u);
  EXPECT_EQ(payload, "c");
}

TEST_F(BundleReaderTest, ExtensionRunFillsWordsFromEight) {
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, BundleBuilder::LayerSet({{3, "x"}, {259, "y"}, {320, "z"}})).Build()),
                      group_);
  const LayerBitset mask = bundle.GetLayerSetMask(0);
  // Bit 259 is 8 * 32 + 3 and bit 320 is 10 * 32, so the run reaches word 10 and the mask has 11
  // words. Words 3 to 7 stay zero without a field of their own.
  EXPECT_EQ(mask.Size(), 32u * 11);
  EXPECT_TRUE(mask.Test(3));
  EXPECT_TRUE(mask.Test(259));
  EXPECT_TRUE(mask.Test(320));
  std::string payload;
  EXPECT_EQ(bundle.GetLayerPayload(0, 320, [&payload](const std::uint8_t* data, std::uint32_t size) {
    payload.assign(reinterpret_cast<const char*>(data), size);
  }), 1u);
  EXPECT_EQ(payload, "z");
}

TEST_F(BundleReaderTest, LayerSetWithoutPayloadsAndWithoutMaskBitsIsEmpty) {
  // What a patch writes for a range whose layers were all deleted: one byte, 0.
  for (const std::string& set : {std::string(), std::string("\x08\x00", 2)}) {
    // Both forms end right after the mask with no bit set, the one case where a missing payload
    // tag is accepted. With a bit set, the same ending is an error, as in MaskPart.
    const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, set).Build()), group_);
    std::vector<Reported> reported;
    EXPECT_TRUE(Extract(bundle, kRoot, {"A", "C"}, reported));
    EXPECT_EQ(reported, (std::vector<Reported>{Absent("A", "A-14"), Absent("C", "C-14")}));
    EXPECT_TRUE(bundle.GetLayerSetMask(0).None());
    LogCapture log;
    EXPECT_EQ(bundle.GetLayerPayload(0, 0, nullptr), 0u);
    EXPECT_TRUE(log.Contains(Warn("Layer is not present for current tile range, tile_range_index=0")));
  }
}

TEST_F(BundleReaderTest, OtherFieldsAreSkippedAndPayloadWireTypeIsNotExamined) {
  // Mask bits 0 and 2; a string field 10 before the payloads; the second
  // payload is sent varint-typed and still read as a length.
  const std::string set = std::string("\x08\x05", 2) + "\x52\x02zz" + "\x6A\x01" + "a" + "\x68\x02" + "bb";
  // 0x52 is field 10, which ends the mask part and is skipped on the way to the payloads. 0x68 is
  // field 13 with wire type 0; its value 2 is taken as the byte count of \"bb\".
  const Bundle bundle(kRoot, Share(BundleBuilder().AddRange(1, set).Build()), group_);
  std::vector<Reported> reported;
  EXPECT_TRUE(Extract(bundle, kRoot, {"A", "B"}, reported));
  EXPECT_EQ(reported, (std::vector<Reported>{Present("A", "A-14", "a"), Present("B", "B-14", "bb")}));
}

TEST_F(BundleReaderTest, GetLayerPayload) {
  const auto bytes = BundleBuilder()
                         .AddRange(1, BundleBuilder::LayerSet({{0, ""}, {2, "bee"}}))
                         .AddRangeAtOffset(2, 100000)
                         .Build();
  const Bundle bundle(kRoot, Share(bytes), group_);
  int calls = 0;
  // Starts at a value no payload here has, so a later 0 must come from the callback.
  std::uint32_t seen = 99;
  const auto count = [&](const std::uint8_t*, std::uint32_t size) {
    ++calls;
    seen = size;
  };
  EXPECT_EQ(bundle.GetLayerPayload(0, 2, count), 3u);
  // A present but empty payload returns 0 just like a failure; the callback having run is what
  // tells the two apart.
  EXPECT_EQ(bundle.GetLayerPayload(0, 0, count), 0u);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seen, 0u);

  LogCapture log;
  EXPECT_EQ(bundle.GetLayerPayload(0, 1, count), 0u);
  EXPECT_TRUE(log.Contains(Warn(
      "Layer is not present for current tile range, tile_range_index=0, layer_set_index=1, layers_mask.size()=32")));
  EXPECT_EQ(bundle.GetLayerPayload(2, 0, count), 0u);
  EXPECT_TRUE(log.Contains(Warn("Index is out of range, tile_range_index=2")));
  // The header entry of range 1 is valid, but its offset points past the end of the bundle. This
  // is noticed when the range is read, not at construction, and range 0 works regardless.
  EXPECT_EQ(bundle.GetLayerPayload(1, 0, count), 0u);
  EXPECT_TRUE(log.Contains(Warn("Offset is out of range, range_layer_sets_offset=100000, raw_bundle_size=" +
                                std::to_string(bytes.size()))));
  // None of the three failed calls above reached the callback.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(bundle.GetBundleRoot(), kRoot);
}

}  // namespace
}  // namespace quellan::decoder::test
