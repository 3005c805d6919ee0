/*
 * Checks where the words of a bundle header land and how a message is stored behind its byte
 * count. The header tests let the accessor fill a plain byte vector and then read that vector
 * directly, so a misplaced word shows up without relying on the accessor's own view. Refused calls
 * are checked by their return value, by the line caught in a log capture opened beforehand, and in
 * places by bytes that must stay unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/Bundle.pb.h"
#include "mapsdk/bundles/BundleHeaderAcessor.h"
#include "mapsdk/bundles/SerializeLengthPrefixed.h"
#include "tests/support/LogCapture.h"

namespace quellan::decoder {
namespace {

using tesk::test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Assembles the word from single bytes, lowest first, so the expected values hold whatever the
// byte order or alignment of the host.
std::uint32_t WordAt(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::string Warn(const std::string& text) { return "[WARN] BundleHeaderAcessor - " + text; }

TEST(BundleHeaderAcessorTest, FlagsWord) {
  Bytes bytes(20, 0xEE);
  BundleHeaderAcessor with(bytes, 1, true, 1);
  // Bit 0 stands for the lengths array and the last argument adds 2, giving 3. The second accessor
  // below replaces this word with 0 instead of merging into it.
  EXPECT_EQ(WordAt(bytes, 0), 3u);
  EXPECT_EQ(WordAt(bytes, 4), 1u);
  EXPECT_TRUE(with.HasLengths());
  BundleHeaderAcessor without(bytes, 1, false, 0);
  EXPECT_EQ(WordAt(bytes, 0), 0u);
}

TEST(BundleHeaderAcessorTest, TwoRangesWithLengths) {
  Bytes bytes(32, 0);
  BundleHeaderAcessor header(bytes, 2, true, 0);
  EXPECT_EQ(BundleHeaderAcessor::HeaderSize(2, true), 32u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(header.SetTileRangeStartId(i, 100 + i));
    EXPECT_TRUE(header.SetTileRangeLength(i, 200 + i));
    EXPECT_TRUE(header.SetTileRangeLayerSetsOffset(i, 300 + i));
  }
  // The arrays follow the two leading words one after another: with two ranges, start ids begin at
  // 8, lengths at 16 and offsets at 24, ending at 32.
  const std::vector<std::pair<std::size_t, std::uint32_t>> expected = {{8, 100},  {12, 101}, {16, 200},
                                                                       {20, 201}, {24, 300}, {28, 301}};
  for (const auto& [offset, value] : expected) {
    EXPECT_EQ(WordAt(bytes, offset), value) << offset;
  }
  LogCapture log;
  EXPECT_FALSE(header.SetTileRangeStartId(2, 1));
  EXPECT_TRUE(log.Contains(Warn("Index is out of range, tile_range_index=2, tile_range_count=2")));
  EXPECT_EQ(bytes.size(), 32u);
}

TEST(BundleHeaderAcessorTest, OneRangeWithoutLengths) {
  Bytes bytes(16, 0);
  BundleHeaderAcessor header(bytes, 1, false, 0);
  EXPECT_TRUE(header.SetTileRangeStartId(0, 7));
  EXPECT_TRUE(header.SetTileRangeLayerSetsOffset(0, 17));
  EXPECT_EQ(WordAt(bytes, 8), 7u);
  // Without a lengths array the offsets come straight after the start ids, at 8 + 4 * 1 = 12.
  EXPECT_EQ(WordAt(bytes, 12), 17u);
  LogCapture log;
  EXPECT_FALSE(header.SetTileRangeLength(0, 1));
  EXPECT_TRUE(log.Contains(Warn("Length flag is off")));
  // A word at 13 would end at 17, past the 16-byte header. The last check shows that bytes 12 to
  // 15 kept their value.
  EXPECT_FALSE(header.WriteWord(13, 1));
  EXPECT_TRUE(log.Contains("[ERROR] BundleHeaderAcessor - Invalid offset, header data may be corrupted, offset=13, "
                           "header_size=16"));
  EXPECT_EQ(WordAt(bytes, 12), 17u);
}

TEST(BundleHeaderAcessorTest, TooShortOrEmptyHeaderRefusesEverySetter) {
  LogCapture log;
  Bytes short_bytes(12, 0xEE);
  BundleHeaderAcessor short_header(short_bytes, 1, false, 0);
  EXPECT_TRUE(log.Contains(Warn("Bundle data is too short, size=12, expected at least 16 bytes")));
  // The flags and the count fit into 12 bytes and are written although the whole header needs 16;
  // the range setters refuse, so the filler at 8 survives.
  EXPECT_EQ(WordAt(short_bytes, 0), 0u);
  EXPECT_EQ(WordAt(short_bytes, 4), 1u);
  EXPECT_FALSE(short_header.SetTileRangeStartId(0, 1));
  EXPECT_FALSE(short_header.SetTileRangeLayerSetsOffset(0, 1));
  EXPECT_TRUE(log.Contains(Warn("Failed to check index, bundle header is invalid")));
  EXPECT_EQ(WordAt(short_bytes, 8), 0xEEEEEEEEu);

  Bytes zero(16, 0);
  BundleHeaderAcessor empty(zero, 0, false, 0);
  EXPECT_EQ(empty.GetTileRangeCount(), 0u);
  EXPECT_FALSE(empty.SetTileRangeStartId(0, 1));

  // Four bytes cannot hold both leading words, so nothing is written: a stored lengths flag would
  // have changed byte 0.
  Bytes tiny(4, 0);
  BundleHeaderAcessor none(tiny, 5, true, 0);
  EXPECT_EQ(none.GetTileRangeCount(), 0u);
  EXPECT_EQ(tiny, Bytes(4, 0));
}

TEST(BundleHeaderAcessorTest, HeaderSizeOf) {
  EXPECT_EQ(BundleHeaderAcessor::HeaderSizeOf(Bytes(10, 0xFF)), 10u);
  Bytes bytes(16, 0);
  bytes[0] = 0x03;
  bytes[4] = 3;
  // 8 + 3 * 12 = 44 exceeds the 16 bytes given, so the size follows from flags and count here.
  // Clearing bit 0 drops the lengths: 8 + 3 * 8 = 32.
  EXPECT_EQ(BundleHeaderAcessor::HeaderSizeOf(bytes), 44u);
  bytes[0] = 0x02;
  EXPECT_EQ(BundleHeaderAcessor::HeaderSizeOf(bytes), 32u);
  EXPECT_EQ(BundleHeaderAcessor::HeaderSize(0xFFFFFFFFu, true), 8 + 12 * std::size_t{0xFFFFFFFFu});
}

TEST(SerializeLengthPrefixedTest, WritesSizeThenMessage) {
  using com::varnok::platform::schema::quellan::v1::LayerSet;
  Bytes buffer(4, 0xEE);
  // An empty message still takes one prefix byte of 0, so the end is 2 + 1 = 3 and the byte after
  // it stays untouched.
  EXPECT_EQ(SerializeLengthPrefixed(LayerSet(), buffer, 2), 3u);
  EXPECT_EQ(buffer, (Bytes{0xEE, 0xEE, 0x00, 0xEE}));

  LayerSet set;
  set.set_layer_bitset1(1);
  set.add_layer_payloads("abc");
  const std::string serialized = set.SerializeAsString();
  Bytes exact(1 + serialized.size(), 0);
  EXPECT_EQ(SerializeLengthPrefixed(set, exact, 0), exact.size());
  EXPECT_EQ(exact[0], serialized.size());
  EXPECT_EQ(std::string(exact.begin() + 1, exact.end()), serialized);

  // One byte short because of the prefix; the refusal comes before any write, so the filler is
  // intact.
  Bytes small(serialized.size(), 0xEE);
  EXPECT_EQ(SerializeLengthPrefixed(set, small, 0), 0u);
  EXPECT_EQ(small, Bytes(serialized.size(), 0xEE));
  Bytes none;
  EXPECT_EQ(SerializeLengthPrefixed(LayerSet(), none, 0), 0u);
  EXPECT_EQ(SerializeLengthPrefixed(LayerSet(), buffer, 5), 0u);
}

}  // namespace
}  // namespace quellan::decoder
