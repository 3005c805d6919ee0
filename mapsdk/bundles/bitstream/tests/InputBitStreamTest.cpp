/*
 * Checks the input bit stream against bytes worked out by hand: plain fields, the variable-length
 * codes, skips, seeks and failures. The stream refills a cache of up to 32 bits from its bytes and
 * serves reads from it, lowest bit first. Several tests therefore look at the cached bit count as
 * well as the value, because a wrong length would spoil the reads that follow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/bundles/bitstream/CMemIBitStream.h"
#include "tests/support/LogCapture.h"

namespace Zq::Zellgard {
namespace {

using tesk::test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Exposes the cache for checks of how many bits a read took.
class ProbedStream : public CMemIBitStream {
 public:
  using CMemIBitStream::CMemIBitStream;
  // Bits fetched but not yet read; the bits fetched so far minus this give what the reads have
  // used.
  unsigned cached() const { return m_u8Bits; }
};

TEST(InputBitStreamTest, ReadBitsTakesTheFirstBitAsTheLowest) {
  const Bytes bytes = {0x34, 0x12};
  CMemIBitStream stream(bytes.data(), 2);
  EXPECT_EQ(stream.read_bits(4), 0x4u);
  // The bytes form 0x1234, so after the low 4 bits the next 8 are 0x23, across the byte border.
  EXPECT_EQ(stream.read_bits(8), 0x23u);
  EXPECT_EQ(stream.read_bits(4), 0x1u);

  const Bytes word = {0x78, 0x56, 0x34, 0x12, 0x9A};
  ProbedStream five(word.data(), 5);
  EXPECT_EQ(five.read_bits(32), 0x12345678u);
  EXPECT_EQ(five.read_bits(8), 0x9Au);
  // The fifth byte needs a second refill, after which the byte offset stands at the end.
  EXPECT_EQ(five._byte_offset(), 5u);
}

TEST(InputBitStreamTest, ReadBitsAcrossARefill) {
  const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xF8, 0xAB, 0x0C};
  ProbedStream stream(bytes.data(), 6);
  // The first word is 0xF8FFFFFF; its low 27 bits are 0x00FFFFFF, and the five ones at the top
  // stay cached.
  EXPECT_EQ(stream.read_bits(27), 0x00FFFFFFu);
  EXPECT_EQ(stream.cached(), 5u);
  // 5 cached bits (all ones) and 7 from the next refill (0xAB).
  EXPECT_EQ(stream.read_bits(12), 0x1Fu | (0x2Bu << 5));
  // The second refill brings the last 16 bits, of which 7 are used.
  EXPECT_EQ(stream.cached(), 9u);
}

TEST(InputBitStreamTest, WorkedCodes) {
  struct Case {
    const char* code;
    Bytes bytes;
    std::int64_t value;
    unsigned bits;
  };
  // Bits are read from the low end. Gamma 0x0C gives 0, 0, 1, then 1, 0: two zeros announce two
  // more bits, so 4 + 1 = 5. Rice 0x0B with k = 2 gives 1, 1, 0, then 1, 0: quotient 2 and
  // remainder 1, so 2 * 4 + 1 = 9.
  const Case cases[] = {
      {"gamma", {0x01}, 1, 1},  {"gamma", {0x0C}, 5, 5}, {"rice2", {0x0B}, 9, 5}, {"srice0", {0x0F}, -3, 5},
      {"se2", {0x05}, 5, 4},    {"se2", {0x06}, 3, 3},   {"se0", {0x01}, 1, 2},
  };
  for (const auto& c : cases) {
    ProbedStream stream(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    const std::string code = c.code;
    std::int64_t value = 0;
    if (code == "gamma") {
      value = stream.read_elias_gamma();
    } else if (code == "rice2") {
      value = stream.read_rice(2);
    } else if (code == "srice0") {
      value = stream.read_signed_rice(0);
    } else if (code == "se2") {
      value = stream.read_se(2);
    } else {
      value = stream.read_se(0);
    }
    EXPECT_EQ(value, c.value) << code;
    // One refill takes in the whole input here, so what is no longer cached was read by the code.
    EXPECT_EQ(8 * c.bytes.size() - stream.cached(), c.bits) << code;
  }
}

TEST(InputBitStreamTest, MixedCodesInOneStream) {
  // The same codes packed without gaps: 5 + 5 + 5 + 4 = 19 bits, with five bits left over.
  const Bytes bytes = {0x6C, 0xBD, 0x02};
  ProbedStream stream(bytes.data(), 3);
  EXPECT_EQ(stream.read_elias_gamma(), 5u);
  EXPECT_EQ(stream.read_rice(2), 9u);
  EXPECT_EQ(stream.read_signed_rice(0), -3);
  EXPECT_EQ(stream.read_se(2), 5u);
  EXPECT_EQ(24 - stream.cached(), 19u);
}

TEST(InputBitStreamTest, FailedReadsAnswerZeroWithTheirLines) {
  LogCapture log;
  {
    // A run of 32 zeros would announce a value of 33 bits, too wide for the result.
    const Bytes zeros = {0, 0, 0, 0, 1};
    CMemIBitStream stream(zeros.data(), 5);
    EXPECT_EQ(stream.read_elias_gamma(), 0u);
    EXPECT_TRUE(log.Contains("[WARN] F8 - CIBitStream::read_elias_gamma: invalid bit-stream format."));
  }
  {
    const Bytes one = {0xFF};
    CMemIBitStream stream(one.data(), 1);
    EXPECT_EQ(stream.read_rice(32), 0u);
    EXPECT_TRUE(log.Contains("[WARN] F8 - CIBitStream::read_rice: invalid rice parameter."));
    EXPECT_EQ(stream.read_se(32), 0u);
    EXPECT_TRUE(log.Contains("[WARN] CIBitStream - Number of bits to read in read_se should not exceed 32"));
  }
  {
    CMemIBitStream empty(nullptr, 0);
    EXPECT_EQ(empty.read_bits(8), 0u);
    // Two lines are expected in this order: the failed refill first, then the read that needed it.
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("F8 - CIBitStream::fetch_cache: read beyond end of stream."),
              std::string::npos);
    EXPECT_NE(lines.back().find("F8 - CIBitStream::read_bits: read beyond end of stream."), std::string::npos);
  }
  {
    // A null pointer with a size is treated as an empty stream, so later reads fail without
    // touching memory.
    CMemIBitStream inconsistent(nullptr, 10);
    EXPECT_TRUE(log.Contains("[WARN] CMemIBitStream - Inconsistent data in ctor. size=10"));
    EXPECT_EQ(inconsistent._byte_length(), 0u);
    EXPECT_EQ(inconsistent.read_bit(), 0u);
  }
  {
    // A quotient that does not fit in 32 bits with k = 31.
    const Bytes ones = {0x03};
    CMemIBitStream stream(ones.data(), 1);
    // The bits 1, 1, 0 mean quotient 2, and 2 * 2^31 is 2^32, one more than 32 bits can hold.
    EXPECT_EQ(stream.read_rice(31), 0u);
    EXPECT_TRUE(log.Contains("[WARN] F8 - CIBitStream::read_rice: invalid bit-stream format."));
  }
}

TEST(InputBitStreamTest, SkipAndSeek) {
  const Bytes bytes = {0x11, 0x22, 0x34, 0x12};
  ProbedStream stream(bytes.data(), 4);
  stream.skip(20);
  // The whole word has been fetched, so the byte offset is 4 although 12 bits are still unread.
  EXPECT_EQ(stream._byte_offset(), 4u);
  EXPECT_EQ(stream.cached(), 12u);
  EXPECT_EQ(stream.read_bits(12), 0x123u);

  LogCapture log;
  ProbedStream seeker(bytes.data(), 4);
  EXPECT_EQ(seeker._byte_seek(4), 0u);
  EXPECT_EQ(seeker._byte_offset(), 4u);
  // Seeking to the end is allowed but not past it. Both calls return 0, so the warning shows the
  // refusal.
  EXPECT_EQ(seeker._byte_seek(5), 0u);
  EXPECT_EQ(seeker._byte_offset(), 4u);
  EXPECT_TRUE(log.Contains("F8 - CMemIBitStream::_byte_seek: offset goes beyond stream boundaries, offset-5, size-4."));

  ProbedStream far(bytes.data(), 4);
  far.skip(0xFFFFFFFFu);
  EXPECT_TRUE(log.Contains("[WARN] CIBitStream - Skip failed to seek 4294967295 bits."));
  // A skip that can't be done leaves the stream at its start.
  EXPECT_EQ(far._byte_offset(), 0u);
}

}  // namespace
}  // namespace Zq::Zellgard
