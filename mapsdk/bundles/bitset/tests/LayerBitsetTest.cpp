/*
 * Checks LayerBitset at its edges: sizes that end inside a word, positions past the size, empty
 * sets and shifts across words. Most tests compare Words() rather than single bits, because that
 * also shows bits which Test hides past the size. Each test builds its own sets, so they share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mapsdk/bundles/bitset/LayerBitset.h"

namespace quellan::decoder {
namespace {

using Words = std::vector<std::uint32_t>;

TEST(LayerBitsetTest, ConstructionPlacesBothHalvesAsFarAsWordsExist) {
  // 40 bits need two words: the low half 5 sets bits 0 and 2, the high half 1 sets bit 32.
  const LayerBitset forty(40, (std::uint64_t{1} << 32) | 5);
  EXPECT_EQ(forty.Words(), (Words{5, 1}));
  EXPECT_TRUE(forty.Test(0));
  EXPECT_TRUE(forty.Test(2));
  EXPECT_TRUE(forty.Test(32));
  EXPECT_FALSE(forty.Test(1));

  // 20 bits have a single word, so the high half 7 has nowhere to go.
  EXPECT_EQ(LayerBitset(20, (std::uint64_t{7} << 32) | 1).Words(), (Words{1}));
  const LayerBitset empty(0, ~std::uint64_t{0});
  EXPECT_TRUE(empty.Words().empty());
  EXPECT_FALSE(empty.Test(0));
  EXPECT_TRUE(empty.None());
  EXPECT_FALSE(empty.Any());
}

TEST(LayerBitsetTest, TestNeverReportsBitsPastTheSize) {
  // The constructor keeps value bits past the size in the last word.
  const LayerBitset bits(4, 0xFF);
  EXPECT_TRUE(bits.Test(3));
  EXPECT_FALSE(bits.Test(4));
  EXPECT_FALSE(bits.Test(~std::uint64_t{0}));
  EXPECT_TRUE(bits.Any());
}

TEST(LayerBitsetTest, SetAndIndexPastTheSizeWriteNothing) {
  LayerBitset bits(40);
  bits.Set(200, true);
  // Position 40 is the first past the size yet lies in the existing word 1, so only a check
  // against the size, not the word count, stops this write.
  bits[40] = true;
  bits.Set(~std::uint64_t{0}, true);
  EXPECT_EQ(bits.Size(), 40u);
  EXPECT_EQ(bits.Words(), (Words{0, 0}));
  EXPECT_FALSE(static_cast<bool>(bits[40]));

  bits[39] = true;
  bits.Set(3, true);
  EXPECT_TRUE(static_cast<bool>(bits[39]));
  // Bit 39 is bit 7 of word 1, hence 0x80; bit 3 gives 8 in word 0.
  EXPECT_EQ(bits.Words(), (Words{8, 0x80}));
  bits[3] = false;
  EXPECT_EQ(bits.Words(), (Words{0, 0x80}));

  LayerBitset none;
  none.Set(0, true);
  EXPECT_TRUE(none.Words().empty());
}

TEST(LayerBitsetTest, ResizeKeepsWordsAndZeroesNewOnes) {
  LayerBitset bits(40, (std::uint64_t{1} << 32) | 5);
  bits.Resize(40);
  EXPECT_EQ(bits.Words(), (Words{5, 1}));
  // 40 and 64 bits both take two words, so only the size changes here.
  bits.Resize(64);
  EXPECT_EQ(bits.Size(), 64u);
  EXPECT_EQ(bits.Words(), (Words{5, 1}));
  bits.Resize(96);
  EXPECT_EQ(bits.Words(), (Words{5, 1, 0}));
  bits.Resize(10);
  EXPECT_EQ(bits.Words(), (Words{5}));
  bits.Reset();
  EXPECT_EQ(bits.Size(), 10u);
  EXPECT_TRUE(bits.None());
}

TEST(LayerBitsetTest, OrOnlyBetweenEqualSizes) {
  LayerBitset a(40, 1);
  // 41 bits take two words just as 40 do, which shows that the sizes must match and not merely the
  // word counts.
  const LayerBitset other(41, 6);
  a |= other;
  EXPECT_EQ(a.Words(), (Words{1, 0}));
  a |= LayerBitset(40, std::uint64_t{6} << 32 | 6);
  EXPECT_EQ(a.Words(), (Words{7, 6}));
}

TEST(LayerBitsetTest, ShiftLeft) {
  struct Case {
    std::uint64_t size;
    Words words;
    std::uint64_t shift;
    Words expected;
  };
  const Case cases[] = {
      {64, {7, 9}, 32, {0, 7}},
      {64, {1, 2}, 64, {0, 0}},          // bits 0 and 33, shifted by the size
      {64, {1, 2}, 1000, {0, 0}},
      {36, {0, 2}, 4, {0, 0}},           // bit 33 to 37, past the size
      {36, {0x80000000u, 0}, 4, {0, 8}}, // bit 31 to 35
      {96, {0x80000001u, 0, 0}, 33, {0, 2, 1}},
      {64, {0xFFFFFFFFu, 0}, 8, {0xFFFFFF00u, 0xFFu}},
      {0, {}, 0, {}},
  };
  for (const auto& c : cases) {
    LayerBitset bits(c.size);
    // Bits go in one by one, so nothing past the size gets set; for size 0 the loop never runs and
    // the empty word list is not indexed.
    for (std::uint64_t i = 0; i < c.size; ++i) {
      bits.Set(i, ((c.words[i / 32] >> (i % 32)) & 1U) != 0);
    }
    bits.ShiftLeft(c.shift);
    EXPECT_EQ(bits.Size(), c.size);
    EXPECT_EQ(bits.Words(), c.expected) << "size " << c.size << " shift " << c.shift;
  }
}

TEST(LayerBitsetTest, ShiftPlacesAMaskWord) {
  // How the bundle reader places mask word k.
  LayerBitset word(32 * 3, 0xABCD);
  // 64 is two whole words with no bit remainder, so the value moves to word 2 unchanged.
  word.ShiftLeft(64);
  EXPECT_EQ(word.Words(), (Words{0, 0, 0xABCD}));
}

TEST(LayerBitsetTest, Trim) {
  LayerBitset one(96);
  one.Set(37, true);
  one.Trim();
  // 37 is bit 5 of word 1, so the size becomes 32 + 5 + 1 and the third word is dropped.
  EXPECT_EQ(one.Size(), 38u);
  EXPECT_EQ(one.Words().size(), 2u);
  EXPECT_TRUE(one.Test(37));

  LayerBitset zero(96);
  zero.Trim();
  EXPECT_EQ(zero.Size(), 1u);
  EXPECT_EQ(zero.Words(), (Words{0}));

  LayerBitset none;
  none.Trim();
  EXPECT_EQ(none.Size(), 0u);

  LayerBitset top(64);
  top.Set(63, true);
  top.Trim();
  // The highest bit is already the last one: 32 + 31 + 1 = 64, so nothing is cut.
  EXPECT_EQ(top.Size(), 64u);
}

}  // namespace
}  // namespace quellan::decoder
