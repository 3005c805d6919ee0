/*
 * Checks bit-level reads and moves over small byte arrays, the lowest-set-bit search and the
 * length limit of error reports. Refused calls are judged twice: by the neutral value they return
 * and by the warning that LogCapture has gathered. A capture keeps collecting until its scope
 * ends, so later checks in a test also see earlier lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/bundles/bitstream/CBitIterator.h"
#include "mapsdk/bundles/bitstream/CBits.h"
#include "mapsdk/bundles/bitstream/ReportError.h"
#include "tests/support/LogCapture.h"

namespace Zq::Zellgard {
namespace {

using tesk::test::LogCapture;

TEST(BitIteratorTest, Peek) {
  const std::uint8_t bytes[] = {0xB4, 0x01, 0xFF};
  struct Case {
    std::uint64_t position;
    std::uint64_t count;
    std::uint32_t expected;
  };
  // Bit 0 is the lowest bit of the first byte. For position 2 and count 12, the first two bytes
  // form 0x01B4, and shifting right by 2 gives 0x06D.
  const Case cases[] = {{2, 12, 0x06D}, {0, 24, 0xFF01B4}, {9, 7, 0}, {5, 0, 0}, {16, 8, 0xFF}, {23, 1, 1}};
  for (const auto& c : cases) {
    const CBitIterator it(bytes, 3, c.position);
    EXPECT_EQ(it.peek(c.count), c.expected) << c.position << "/" << c.count;
  }

  const std::uint8_t word[] = {0x00, 0x78, 0x56, 0x34, 0x92};
  EXPECT_EQ(CBitIterator(word, 5, 8).peek(32), 0x92345678u);
  // Starting at bit 4, 32 bits reach into a fifth byte: 0x9234567800 shifted right by 4 keeps
  // 0x23456780 as its low 32 bits.
  EXPECT_EQ(CBitIterator(word, 5, 4).peek(32), 0x23456780u);

  LogCapture log;
  EXPECT_EQ(CBitIterator(bytes, 3, 24).peek(1), 0u);
  EXPECT_TRUE(log.Contains("[WARN] CBitIterator - Can not peek when result will get out of bounds; count=1, m_pos=24, "
                           "m_size=24"));
  EXPECT_EQ(CBitIterator(bytes, 3, 0).peek(33), 0u);
  EXPECT_TRUE(log.Contains("Can not peek, too many bits requested; count=33, max=32"));
}

TEST(BitIteratorTest, MovesStayInsideTheBytes) {
  const std::uint8_t bytes[] = {1, 2, 3};
  CBitIterator it(bytes, 3, 10);
  it += -10;
  EXPECT_EQ(it.position(), 0u);
  // Position 24 is one past the last bit and still valid, as an end iterator needs.
  it += 24;
  EXPECT_EQ(it.position(), 24u);
  LogCapture log;
  it += 1;
  EXPECT_EQ(it.position(), 24u);
  EXPECT_TRUE(log.Contains("Can not increment with assignment when result will get out of bounds; delta=1, m_pos=24, "
                           "m_size=24"));
  // 24 - 25 would be -1, so the move is refused and the position stays.
  it += -25;
  EXPECT_EQ(it.position(), 24u);

  const CBitIterator begin(bytes, 3, 0);
  EXPECT_EQ(it - begin, 24);
  EXPECT_EQ(begin - it, -24);
  const std::uint8_t other[] = {1, 2, 3};
  // The contents are equal but the array is another one, so the distance is refused and reads as
  // 0.
  EXPECT_EQ(CBitIterator(other, 3, 8) - begin, 0);
  EXPECT_TRUE(log.Contains("Can not subtract another iterator when it belongs to another object"));
}

TEST(BitIteratorTest, InvalidPosition) {
  const std::uint8_t bytes[] = {1};
  LogCapture log;
  CBitIterator it(bytes, 1, CBitIterator::InvalidPos);
  EXPECT_TRUE(log.Contains("[WARN] CBitIterator - InvalidPos received in ctor"));
  EXPECT_EQ(it.peek(1), 0u);
  it += 1;
  EXPECT_TRUE(log.Contains("Can not increment with assignment when position is InvalidPos"));
  EXPECT_EQ(it - CBitIterator(bytes, 1, 0), 0);
  EXPECT_TRUE(log.Contains("Can not subtract another iterator when position is InvalidPos"));
}

TEST(BitsTest, Bsf32) {
  EXPECT_EQ(CBits::bsf32(1), 0);
  EXPECT_EQ(CBits::bsf32(0x80000000u), 31);
  // 0xA00 has bits 9 and 11 set, and the lower one counts.
  EXPECT_EQ(CBits::bsf32(0x00000A00u), 9);
  LogCapture log;
  // Zero gives the same answer as 1, so the warning is what tells them apart.
  EXPECT_EQ(CBits::bsf32(0), 0);
  EXPECT_TRUE(log.Contains("[WARN] CBits - Argument is zero in bsf32."));
}

TEST(ReportErrorTest, CutsAfter1023Characters) {
  LogCapture log;
  const std::string text(2000, 'x');
  report_error("%s", text.c_str());
  const auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  const std::string marker = "[WARN] F8 - ";
  const auto at = lines.back().find(marker);
  ASSERT_NE(at, std::string::npos);
  // The 1024-byte buffer keeps one place for the terminator.
  EXPECT_EQ(lines.back().substr(at + marker.size()), std::string(1023, 'x'));
}

}  // namespace
}  // namespace Zq::Zellgard
