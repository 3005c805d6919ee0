/*
 * Pins down the byte format of an archive and the behaviour of the helpers that write, check and
 * name it. Expected bytes are assembled by hand from little-endian words and checksums and
 * compared with what a writer flushes into an in-memory file, so a change of layout shows up as a
 * byte difference. A record passes through Add, which only buffers it, and then Flush, which
 * writes the value block, the key block and the footer. Refusals are checked together with their
 * error text and the state they leave behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/optimized/ArchiveBlock.h"
#include "platform/cache/optimized/ArchiveFooter.h"
#include "platform/cache/optimized/ArchiveName.h"
#include "platform/cache/optimized/ArchiveWriter.h"
#include "platform/core/utils/Crc32c.h"
#include "platform/cache/optimized/tests/Now.h"
#include "tests/support/MemoryFileHandle.h"

namespace {
using tesk::cache::ArchiveFooter;
using tesk::cache::ArchiveKeyHash;
using tesk::cache::ArchiveWriter;
using tesk::cache::GetArchiveName;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;
using tesk::cache::StripBlockChecksum;
using tesk::cache::ToHexByte;
using tesk::cache::VerifyBlockChecksum;
using tesk::test::MemoryFileHandle;

// Shifts the bytes out lowest first, so the result does not depend on the byte order of the host:
// 7 becomes 07 00 00 00.
std::string Le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

std::string Crc(const std::string& bytes) {
  return Le32(tesk::utils::Crc32c(bytes.data(), bytes.size()));
}

// An empty text gives a non-null pointer to an empty vector, which the refusal cases treat
// separately from a null pointer.
SharedBytes Value(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

using tesk::test::Now;

TEST(ArchiveRecordsTest, WriterLaysOutBlocksAndFooter) {
  auto file = std::make_shared<MemoryFileHandle>();
  ArchiveWriter writer(file);
  // The eight expiry bytes all differ, so a wrong byte order in the footer would show, and the
  // number is large enough for Flush not to count the record as expired.
  ASSERT_EQ(writer.Add("k", Value("xyz"), 0x0102030405060708).code, StorageStatus::kOk);
  ASSERT_TRUE(file->Bytes().empty()) << "Add writes nothing to the file";
  ASSERT_EQ(writer.Flush().code, StorageStatus::kOk);
  EXPECT_EQ(writer.Sync().code, StorageStatus::kOk);

  // Laid out by hand: value, its CRC, key, its CRC, then the footer.
  std::string footer_head =
      std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + Le32(0) + Le32(7) + Le32(7) + Le32(5) + Le32(0);
  // Block sizes in the footer include the checksum, hence 3 + 4 = 7 for the value and 1 + 4 = 5
  // for the key. With 28 bytes of footer fields, 4 of checksum and 8 of magic, the file is 7 + 5 +
  // 40 = 52 bytes.
  const std::string expected = "xyz" + Crc("xyz") + "k" + Crc("k") + footer_head + Crc(footer_head) +
                               std::string("\x5A\xFF\x13\xB1\x9D\x75\x38\x9E", 8);
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(file->Bytes(), expected);

  // The footer decodes back; its reserved word is not looked at.
  ArchiveFooter footer;
  // The footer starts at 12, after the 7-byte value block and the 5-byte key block.
  ASSERT_EQ(footer.DecodeFrom(file->Bytes().data() + 12).code, StorageStatus::kOk);
  EXPECT_EQ(footer.expiry, 0x0102030405060708);
  EXPECT_EQ(footer.value_block.offset, 0u);
  EXPECT_EQ(footer.value_block.size, 7u);
  EXPECT_EQ(footer.key_block.offset, 7u);
  EXPECT_EQ(footer.key_block.size, 5u);
  EXPECT_TRUE(footer.IsValid());
}

TEST(ArchiveRecordsTest, FooterRefusesEveryChangedByte) {
  ArchiveFooter original;
  original.expiry = 99;
  original.value_block = {0, 100};
  original.key_block = {100, 10};
  char bytes[ArchiveFooter::kSize];
  original.EncodeTo(bytes);

  for (std::size_t i = 0; i < ArchiveFooter::kSize; ++i) {
    char changed[ArchiveFooter::kSize];
    std::copy(bytes, bytes + sizeof(bytes), changed);
    // XOR with a non-zero mask always changes the byte, so no round of the loop can pass an intact
    // footer by accident.
    changed[i] ^= 0x10;
    ArchiveFooter footer;
    // A marker value: a decoder that filled in fields before checking them would overwrite the 5
    // with 99 or a damaged number.
    footer.expiry = 5;
    const auto status = footer.DecodeFrom(changed);
    EXPECT_EQ(status.code, StorageStatus::kCorrupted) << i;
    // Bytes 0 to 27 (the reserved word too) and the checksum itself fail
    // the checksum; the magic fails first.
    const char* expected = i < 32 ? "Archive footer crc mismatch" : "Bad magic number in the archive footer.";
    EXPECT_EQ(status.message, expected) << i;
    EXPECT_EQ(footer.expiry, 5) << "a refused footer is left as it was";
  }
  // A wrong magic is reported even when the checksum is wrong too.
  bytes[0] ^= 1;
  bytes[39] ^= 1;
  ArchiveFooter footer;
  EXPECT_EQ(footer.DecodeFrom(bytes).message, "Bad magic number in the archive footer.");
  EXPECT_FALSE(ArchiveFooter().IsValid());
  // The value block has a size here, so it is the zero-sized key block that makes the footer
  // invalid.
  EXPECT_FALSE((ArchiveFooter{0, {0, 5}, {5, 0}}).IsValid());
}

TEST(ArchiveRecordsTest, WriterRefusals) {
  struct AddCase {
    std::string key;
    SharedBytes value;
  };
  // The three ways to be empty: no key, no value pointer, and a pointer to a vector without bytes.
  const AddCase refused[] = {{"", Value("v")}, {"k", nullptr}, {"k", Value("")}};
  for (const AddCase& c : refused) {
    // A new file and writer for each case, so CanFlush reflects this one refused Add.
    auto file = std::make_shared<MemoryFileHandle>();
    ArchiveWriter writer(file);
    const auto status = writer.Add(c.key, c.value, 0);
    EXPECT_EQ(status.code, StorageStatus::kInvalidArgument);
    EXPECT_EQ(status.message, "Provided arguments are empty");
    EXPECT_FALSE(writer.CanFlush());
  }

  // Expired, non-empty file, nothing added, no file: nothing is written.
  const auto expect_refused = [](ArchiveWriter& writer, const std::shared_ptr<MemoryFileHandle>& file,
                                 std::size_t size_before) {
    const auto status = writer.Flush();
    EXPECT_EQ(status.code, StorageStatus::kInvalidArgument);
    EXPECT_EQ(status.message, "Provided data are empty or already expired");
    // The pointer is null only for the writer that was built without a file, where there is no
    // size to compare.
    if (file) {
      EXPECT_EQ(file->Bytes().size(), size_before);
    }
  };
  auto file = std::make_shared<MemoryFileHandle>();
  ArchiveWriter expired(file);
  // The result of Add is not checked here; the refusal under test is the one Flush gives.
  expired.Add("k", Value("v"), Now() - 1);
  expect_refused(expired, file, 0);

  // The single byte already in the file must survive, so the size stays 1.
  auto used = std::make_shared<MemoryFileHandle>("x");
  ArchiveWriter over_content(used);
  over_content.Add("k", Value("v"), 0);
  expect_refused(over_content, used, 1);

  auto fresh = std::make_shared<MemoryFileHandle>();
  ArchiveWriter nothing_added(fresh);
  expect_refused(nothing_added, fresh, 0);

  ArchiveWriter no_file(nullptr);
  no_file.Add("k", Value("v"), 0);
  expect_refused(no_file, nullptr, 0);

  // A second Flush finds the buffer empty and the file written.
  auto once = std::make_shared<MemoryFileHandle>();
  ArchiveWriter writer(once);
  writer.Add("k", Value("v"), std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(writer.Flush().code, StorageStatus::kOk);
  // 50 bytes is the first flush alone: 1 + 4 for the value, 1 + 4 for the key and 40 for the
  // footer. A repeated write would have made the file longer.
  expect_refused(writer, once, 50);
}

TEST(ArchiveRecordsTest, BlockChecksums) {
  const std::string block = "payload" + Crc("payload");
  EXPECT_TRUE(VerifyBlockChecksum(block.data(), block.size()));
  // Four bytes are the shortest block that can verify: an empty payload followed by the checksum
  // of nothing.
  EXPECT_TRUE(VerifyBlockChecksum(Crc("").data(), 4));
  // Three bytes cannot hold a checksum, so the answer is false whatever they contain.
  EXPECT_FALSE(VerifyBlockChecksum(block.data(), 3));

  std::string text = block;
  EXPECT_EQ(StripBlockChecksum(text).code, StorageStatus::kOk);
  EXPECT_EQ(text, "payload");

  std::string damaged = block;
  damaged[0] = 'P';
  const auto refused = StripBlockChecksum(damaged);
  EXPECT_EQ(refused.code, StorageStatus::kCorrupted);
  EXPECT_EQ(refused.message, "Block data checksum mismatch");
  // The string overload leaves damaged text at its full length, checksum included. The SharedBytes
  // overload below differs: it resets the caller's pointer to null.
  EXPECT_EQ(damaged.size(), block.size());
  std::string empty;
  EXPECT_EQ(StripBlockChecksum(empty).code, StorageStatus::kCorrupted);

  SharedBytes bytes = Value(block);
  EXPECT_EQ(StripBlockChecksum(bytes).code, StorageStatus::kOk);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "payload");
  SharedBytes bad = Value(damaged);
  EXPECT_EQ(StripBlockChecksum(bad).message, "Block data checksum mismatch");
  EXPECT_EQ(bad, nullptr);
  // A null pointer is answered with an error like any other damaged block.
  SharedBytes none;
  EXPECT_EQ(StripBlockChecksum(none).code, StorageStatus::kCorrupted);
}

TEST(ArchiveRecordsTest, Names) {
  // The hash starts at 5381 and takes hash * 33 + character for each character. For "a" that is
  // 5381 * 33 + 97 = 177670; the byte FF counts as -1 and gives 177572, so characters are added as
  // signed values.
  EXPECT_EQ(ArchiveKeyHash(""), 5381u);
  EXPECT_EQ(ArchiveKeyHash("a"), 177670u);
  EXPECT_EQ(ArchiveKeyHash("\xFF"), 177572u);
  // Wraps modulo 2^64 and keeps 44 bits.
  const std::string long_key(64, 'z');
  std::uint64_t expected = 5381;
  for (const char c : long_key) {
    expected = expected * 33 + static_cast<std::uint64_t>(c);
  }
  EXPECT_EQ(ArchiveKeyHash(long_key), expected & ((std::uint64_t{1} << 44) - 1));

  EXPECT_EQ(ToHexByte(0), "00");
  EXPECT_EQ(ToHexByte(10), "0a");
  EXPECT_EQ(ToHexByte(255), "ff");
  // Only the low byte is printed; the 0x12 above it is dropped.
  EXPECT_EQ(ToHexByte(0x1234), "34");

  struct Case {
    std::string key;
    const char* folder;
    const char* name;
  };
  // The folder is the low byte of the key's hash in hex: "a" hashes to 177670, which is 0x2B606,
  // so its folder is "06". The second key has bytes above 0x7F and so depends on the signed
  // addition.
  const Case cases[] = {
      {"abc", "8b", "NzU1ODA0"},
      {"\xE9\x74\xE9", "eb", "NzU1Mjk1"},
      {"a", "06", "Njk0"},
      {"NzU1ODA0", "77", "MjYyODg5MDk1MDg"},
  };
  for (const Case& c : cases) {
    std::string folder;
    std::string name;
    GetArchiveName(c.key, folder, name);
    EXPECT_EQ(folder, c.folder) << c.key;
    EXPECT_EQ(name, c.name) << c.key;
  }
  // Both outputs are filled beforehand to show that an empty key leaves them untouched.
  std::string folder = "kept";
  std::string name = "kept";
  GetArchiveName("", folder, name);
  EXPECT_EQ(folder, "kept");
  EXPECT_EQ(name, "kept");
}

}  // namespace
