/*
 * Compares Md5Hex, which takes a pointer and a length and returns lower-case hex, with known
 * digests. Inputs run from empty to 80 bytes, more than one 64-byte block.
 */
#include "platform/core/utils/Md5.h"

#include <string>

#include <gtest/gtest.h>

namespace tesk::utils {
namespace {

TEST(Md5Test, MeetsTheReferenceVectors) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(c.input.data(), c.input.size()), c.digest) << c.input;
  }
}

TEST(Md5Test, PaddingAroundTheBlockEdge) {
  // 55, 56 and 64 bytes put the length in the first, a second and a fresh block.
  EXPECT_EQ(Md5Hex(std::string(55, 'a').data(), 55), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Md5Hex(std::string(56, 'a').data(), 56), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Md5Hex(std::string(64, 'a').data(), 64), "014842d480b571495a4a0363793f7367");
}

}  // namespace
}  // namespace tesk::utils
