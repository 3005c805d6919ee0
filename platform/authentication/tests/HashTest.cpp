/*
 * Checks Sha256 and HmacSha256 against known digests, compared as lowercase hex text. The SHA-256
 * inputs are short published messages and a generated byte pattern whose sizes lie around the
 * 64-byte block limit. The HMAC rows vary the key length in the same way, since the length decides
 * how the key is prepared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/authentication/HmacSha256.h"
#include "platform/authentication/Sha256.h"

namespace {
using tesk::authentication::HmacSha256;
using tesk::authentication::Sha256;
using tesk::authentication::Sha256Digest;

std::string Hex(const Sha256Digest& digest) {
  std::string text;
  // Two hex digits and the terminating null. The %02x keeps a leading zero, so byte 10 gives "0a"
  // and each digest has 64 digits.
  char buffer[3];
  for (const auto byte : digest) {
    std::snprintf(buffer, sizeof(buffer), "%02x", byte);
    text += buffer;
  }
  return text;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes (i * 7 + 3) mod 256: the expected digests were computed with an
// independent SHA-256 implementation.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The mask wraps the value into a byte: i = 36 gives 255, i = 37 gives 262 and so 6.
    bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xff);
  }
  return bytes;
}

TEST(Sha256Test, PublishedAndBoundaryDigests) {
  EXPECT_EQ(Hex(Sha256(Bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Padding adds at least 9 bytes, a marker byte and the 8-byte length. 55 + 9 fills one block of
  // 64 exactly, while 56 + 9 needs a second. 1000 bytes are 15 whole blocks with 40 bytes left
  // over.
  const struct {
    std::size_t size;
    const char* digest;
  } cases[] = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},  // one final block
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},  // two final blocks
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},  // whole block + padding
      {1000, "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Sha256(Pattern(c.size))), c.digest) << c.size << " bytes";
  }
}

TEST(HmacSha256Test, Rfc4231AndKeyLengths) {
  // 131 bytes exceed the 64-byte block, so HMAC must hash this key before using it.
  const std::string aa131(131, '\xaa');
  std::string key4;
  // Builds the 25 bytes 0x01 to 0x19 in rising order.
  for (char c = 1; c <= 25; ++c) {
    key4 += c;
  }
  const struct {
    std::string key;
    std::string message;
    std::string mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Case 5 publishes only the first 128 bits.
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {aa131, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {aa131,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
       "to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      // A 64-byte key is used as it is, a 65-byte one hashed, an empty one zero-filled.
      {std::string(64, 'k'), "m", "3b7a8d453e76edb519238a515105a57508d0f169f480ebeee120a9e7803289fa"},
      {std::string(65, 'k'), "m", "c2d7d4c2256ddb097409ec0c67e1d58fa1a007fc6932cac0d892a525d08af7cc"},
      {"", "m", "a64092104c76d9ef65599c33c177609ecd49857456eb28133c4daea25bea960a"},
  };
  for (const auto& c : cases) {
    // Only as many digits as the row gives are compared: 32 for the truncated case, all 64 for the
    // others.
    EXPECT_EQ(Hex(HmacSha256(c.key, c.message)).substr(0, c.mac.size()), c.mac) << c.message;
  }
}

}  // namespace
