#include "mapsdk/packed/BitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapsdk/packed/tests/OffsetBytes.h"
#include "tests/support/PackedBitWriter.h"

namespace mervane::internal {
namespace {
using testing::OffsetBytes;

class BitReaderAtEveryAlignment : public ::testing::TestWithParam<int> {};

// Blocks worked out by hand from the format, read from each offset 0 to 3 off
// a 4-byte boundary.
TEST_P(BitReaderAtEveryAlignment, ReadsWorkedBlocks) {
  const int offset = GetParam();
  {
    // Header 2 spare bits, k = 2, then 1,1,0,1,0: q = 2, r = 1.
    OffsetBytes bytes(std::string("\x12\x16", 2), offset);
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, 2);
    ASSERT_TRUE(bits.IsOk());
    EXPECT_EQ(stream.CurrentPosition(), 2);
    EXPECT_EQ(bits.ReadParam6(), 2u);
    uint32_t value = 0;
    EXPECT_TRUE(bits.TryReadRice32(2, &value));
    EXPECT_EQ(value, 9u);
    EXPECT_TRUE(bits.AtEnd());
  }
  {
    // Only a header that says 5 spare bits: no data bits at all.
    OffsetBytes bytes(std::string("\x05", 1), offset);
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, 1);
    EXPECT_TRUE(bits.IsOk());
    EXPECT_TRUE(bits.AtEnd());
  }
  {
    // 40 bits after the header, then the next 8 as bits 32 to 39.
    OffsetBytes bytes(tesk::test::PackedBitWriter().Bits(0xA5C3E10Fu, 32).Bits(0x5A, 8).Finish(), offset);
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, bytes.size());
    EXPECT_EQ(bits.ReadBits64(40), 0x5AA5C3E10Full);
    EXPECT_TRUE(bits.IsOk());
    EXPECT_TRUE(bits.AtEnd());
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, BitReaderAtEveryAlignment, ::testing::Values(0, 1, 2, 3));

TEST(BitReaderTest, RiceCodesAtTheirEdges) {
  // k = 0: the value 0 is the single bit 0; then sign 1 with magnitude 0, and
  // a signed 64-bit value with a long remainder.
  const std::string block = tesk::test::PackedBitWriter()
                                .Rice(0, 0)
                                .Bit(true)
                                .Rice(3, 0)
                                .SignedRice(40, -((int64_t{1} << 40) + 5))
                                .Rice(31, 0xFFFFFFFFu)
                                .Finish();
  OffsetBytes bytes(block, 1);
  auto stream = bytes.Stream();
  BitReader bits;
  bits.Init(&stream, bytes.size());
  uint32_t unsigned_value = 7;
  ASSERT_TRUE(bits.TryReadRice32(0, &unsigned_value));
  EXPECT_EQ(unsigned_value, 0u);
  int32_t signed_value = 7;
  ASSERT_TRUE(bits.TryReadSignedRice32(3, &signed_value));
  EXPECT_EQ(signed_value, 0);
  int64_t wide = 0;
  ASSERT_TRUE(bits.TryReadSignedRice64(40, &wide));
  EXPECT_EQ(wide, -((int64_t{1} << 40) + 5));
  ASSERT_TRUE(bits.TryReadRice32(31, &unsigned_value));
  EXPECT_EQ(unsigned_value, 0xFFFFFFFFu);
  EXPECT_TRUE(bits.AtEnd());
}

TEST(BitReaderTest, ReadingPastTheEndGivesZeroBitsAndClearsOk) {
  OffsetBytes bytes(tesk::test::PackedBitWriter().Bits(0x1F, 5).Finish(), 3);
  auto stream = bytes.Stream();
  BitReader bits;
  bits.Init(&stream, 1);
  EXPECT_EQ(bits.ReadBits(5), 0x1Fu);
  EXPECT_TRUE(bits.IsOk());
  EXPECT_EQ(bits.ReadBits(32), 0u);
  EXPECT_FALSE(bits.IsOk());
  EXPECT_TRUE(bits.AtEnd());
  // Further reads keep giving zeros without faulting, and a unary code ends.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(bits.ReadBits64(64), 0u);
    EXPECT_EQ(bits.ReadRice64(63), 0u);
  }
  EXPECT_TRUE(bits.AtEnd());
}

TEST(BitReaderTest, ReadThatRunsOffTheBlockClearsOk) {
  // 13 data bits; a 16-bit read has to reach past them.
  OffsetBytes bytes(tesk::test::PackedBitWriter().Bits(0x1ABC, 13).Finish(), 0);
  auto stream = bytes.Stream();
  BitReader bits;
  bits.Init(&stream, 2);
  EXPECT_EQ(bits.ReadBits(16), 0x1ABCu);
  EXPECT_FALSE(bits.IsOk());
}

TEST(BitReaderTest, RiceVectors) {
  {
    auto stream = OffsetBytes("", 0).Stream();
    BitReader bits;
    bits.Init(&stream, 0);
    std::vector<uint32_t> values{1, 2};
    EXPECT_TRUE(bits.ReadRiceVector(&values));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(bits.IsOk());
  }
  {
    OffsetBytes bytes(tesk::test::PackedBitWriter().RiceVector(2, {0, 9, 3, 100}).Finish(), 2);
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, bytes.size());
    std::vector<uint32_t> values;
    EXPECT_TRUE(bits.ReadRiceVector(&values));
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 9, 3, 100}));
  }
}

// A Rice vector of `k` written `offset` bytes into its buffer reads back as
// written, and the reader ends at the block's end.
void ExpectRiceVectorReadsBack(int k, const std::vector<uint64_t>& written, int offset) {
  OffsetBytes bytes(tesk::test::PackedBitWriter().RiceVector(k, written).Finish(), offset);
  auto stream = bytes.Stream();
  BitReader bits;
  bits.Init(&stream, bytes.size());
  std::vector<uint32_t> values;
  EXPECT_TRUE(bits.ReadRiceVector(&values));
  EXPECT_EQ(values, std::vector<uint32_t>(written.begin(), written.end()));
  EXPECT_TRUE(bits.AtEnd());
}

// Vectors of small codes, most or all without a quotient, of every length
// around the groups that a buffer holds: the spare bits at the end of the
// block never read as further codes, zero bits though they are.
TEST(BitReaderTest, LongRiceVectorsEndAtTheirLastCode) {
  std::mt19937 random(29);
  for (const int k : {0, 1, 3, 15}) {
    for (int size = 1; size < 150; ++size) {
      const bool zeros = size % 2 == 0;
      SCOPED_TRACE("k " + std::to_string(k) + ", " + std::to_string(size) + (zeros ? " zeros" : " codes"));
      std::vector<uint64_t> written;
      for (int i = 0; i < size; ++i) {
        const uint64_t largest = random() % 5 == 0 ? uint64_t{4} << k : (uint64_t{1} << k) - 1;
        written.push_back(zeros ? 0 : random() % (largest + 1));
      }
      ExpectRiceVectorReadsBack(k, written, 1);
    }
  }
}

// Vectors of k = 0, read from the buffer's 0-bits many codes at a time:
// codes longer than the buffer, codes across refills and up to the block's
// last bit, at every alignment of the block's end.
TEST(BitReaderTest, UnaryVectorsOfShortAndLongCodes) {
  std::mt19937 random(31);
  for (int size = 1; size < 400; size += 1 + size / 8) {
    SCOPED_TRACE(std::to_string(size) + " codes");
    std::vector<uint64_t> written;
    for (int i = 0; i < size; ++i) {
      const uint32_t draw = random() % 16;
      written.push_back(draw == 0 ? 50 + random() % 150 : draw < 6 ? random() % 4 : 0);
    }
    ExpectRiceVectorReadsBack(0, written, size % 4);
  }
}

TEST(BitReaderTest, ParametersTooWideForThirtyTwoBitsClearOk) {
  const std::string block = tesk::test::PackedBitWriter().Param6(40).Rice(40, 3).Finish();
  OffsetBytes bytes(block, 0);
  {
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, bytes.size());
    std::vector<uint32_t> values;
    EXPECT_FALSE(bits.ReadRiceVector(&values));
  }
  {
    auto stream = bytes.Stream();
    BitReader bits;
    bits.Init(&stream, bytes.size());
    bits.ReadParam6();
    uint32_t value = 0;
    EXPECT_FALSE(bits.TryReadRice32(40, &value));
    EXPECT_EQ(bits.ReadBits(33), 0u);
  }
}

TEST(BitReaderTest, BlockLargerThanTheStreamLeavesItUnmoved) {
  OffsetBytes bytes(std::string("\x00\x01\x02", 3), 1);
  auto stream = bytes.Stream();
  for (const int length : {4, -1}) {
    BitReader bits;
    bits.Init(&stream, length);
    EXPECT_FALSE(bits.IsOk());
    EXPECT_TRUE(bits.AtEnd());
    EXPECT_EQ(stream.CurrentPosition(), 0);
  }
}

}  // namespace
}  // namespace mervane::internal
