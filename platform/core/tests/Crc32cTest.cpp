#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/core/utils/Crc32c.h"

namespace {
using tesk::utils::Crc32c;
using tesk::utils::Crc32cExtend;
using tesk::utils::Crc32cExtendPortable;

std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t step, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + step * i);
  }
  return bytes;
}

TEST(Crc32cTest, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32c(check.data(), check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32cExtendPortable(0, check.data(), check.size()), 0xE3069283u);
  EXPECT_EQ(Crc32c(nullptr, 0), 0u);

  // The iSCSI test vectors: 32 zero bytes, 32 bytes 0xFF, bytes 0 to 31.
  const auto zeros = Filled(32, 0);
  const auto ones = Filled(32, 0, 0xFF);
  const auto ascending = Filled(32, 1);
  EXPECT_EQ(Crc32c(zeros.data(), zeros.size()), 0x8A9136AAu);
  EXPECT_EQ(Crc32c(ones.data(), ones.size()), 0x62A8AB43u);
  EXPECT_EQ(Crc32c(ascending.data(), ascending.size()), 0x46DD794Eu);
}

TEST(Crc32cTest, BothFormsAgreeAtEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(100000 + 16);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // Short tails, the stretches of 3 x 256 and 3 x 8192 bytes that the
    // instruction runs in parallel, what follows them, and the lengths
    // around the start of folding (2048 bytes, then 256 at a time) where
    // the CPU folds.
    for (std::size_t size : {1u,    3u,    7u,    8u,    9u,    15u,   16u,   17u,   63u,    64u,    65u,
                             767u,  768u,  1000u, 2047u, 2048u, 2049u, 2303u, 2304u, 2815u,  4096u,  24575u,
                             24576u, 24583u, 25351u, 100000u}) {
      const std::uint8_t* data = bytes.data() + offset;
      EXPECT_EQ(Crc32c(data, size), Crc32cExtendPortable(0, data, size)) << offset << " " << size;
    }
  }
}

TEST(Crc32cTest, ExtendContinuesACrc) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const std::uint32_t whole = Crc32c(text.data(), text.size());
  for (std::size_t split : {0u, 1u, 9u, 20u, 43u}) {
    const std::uint32_t head = Crc32c(text.data(), split);
    EXPECT_EQ(Crc32cExtend(head, text.data() + split, text.size() - split), whole) << split;
    EXPECT_EQ(Crc32cExtendPortable(head, text.data() + split, text.size() - split), whole) << split;
  }
}

}  // namespace
