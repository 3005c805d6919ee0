/*
 * Pins down the byte layout of an index record and what encoding and decoding accept. A record is
 * the magic "!ZTK", one kind byte, an eight-byte expiry and, for kind 'p' only, a four-byte value
 * size, followed by the payload; numbers are little-endian. Encode builds an entry that owns its
 * bytes, while Decode yields one that looks into the caller's record, which must therefore outlive
 * it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/cache/optimized/IndexEntry.h"

namespace {
using tesk::cache::IndexEntry;
using tesk::cache::StorageStatus;
using tesk::cache::StorageStatusToString;

// Takes ints because values such as 0xFF may not fit a char. Appending them one by one keeps zero
// bytes, at which a plain string literal would be cut off.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) {
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

TEST(IndexEntryTest, EncodesTheStoredForm) {
  // The largest expiry shows the byte order: seven 0xFF bytes, then 0x7F. The payload follows at
  // offset 13.
  const auto inline_entry = IndexEntry::Encode('v', std::numeric_limits<std::int64_t>::max(), 0, "abc");
  ASSERT_TRUE(inline_entry.IsSuccessful());
  EXPECT_EQ(inline_entry.GetResult().Data(),
            Bytes({0x21, 0x5A, 0x54, 0x4B, 0x76, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x61, 0x62, 0x63}));

  // A value size given with another kind than 'p' is not written.
  const auto sized_inline = IndexEntry::Encode('v', 5, 70000, "abc");
  // 4 + 1 + 8 header bytes and 3 of payload make 16; a stored size would make it 20.
  EXPECT_EQ(sized_inline.GetResult().Data().size(), 16u);
  EXPECT_EQ(sized_inline.GetResult().ValueSize(), 0u);

  const auto archived = IndexEntry::Encode('p', -2, 70000, "8b/NzU1ODA0");
  ASSERT_TRUE(archived.IsSuccessful());
  const IndexEntry& entry = archived.GetResult();
  const std::string_view data = entry.Data();
  ASSERT_EQ(data.size(), 17u + 11u);
  EXPECT_EQ(data.substr(4, 1), "p");
  // -2 in two's complement, lowest byte first.
  EXPECT_EQ(data.substr(5, 8), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 70000 is 0x00011170, stored as 70 11 01 00.
  EXPECT_EQ(data.substr(13, 4), Bytes({0x70, 0x11, 0x01, 0x00}));
  EXPECT_EQ(data.substr(17), "8b/NzU1ODA0");
  EXPECT_EQ(entry.Kind(), 'p');
  EXPECT_EQ(entry.Expiry(), -2);
  EXPECT_EQ(entry.ValueSize(), 70000u);
  EXPECT_EQ(entry.Payload(), "8b/NzU1ODA0");

  // An empty payload is refused whatever the kind, even for 'x', which has no special layout.
  for (const char kind : {'v', 'p', 'x'}) {
    const auto empty = IndexEntry::Encode(kind, 1, 1, "");
    EXPECT_FALSE(empty.IsSuccessful());
    EXPECT_EQ(empty.GetError().code, StorageStatus::kInvalidArgument);
    EXPECT_EQ(empty.GetError().message, "Invalid Slice provided");
  }
}

TEST(IndexEntryTest, DecodeViewsTheRecordAndChecksOnlyLengthAndMagic) {
  // Data is a view into a temporary entry, so the bytes are copied before the statement ends.
  const std::string record = std::string(IndexEntry::Encode('p', 77, 123456, "ab/Q1").GetResult().Data());
  const auto decoded = IndexEntry::Decode(record);
  ASSERT_TRUE(decoded.IsSuccessful());
  const IndexEntry& entry = decoded.GetResult();
  EXPECT_EQ(entry.Data().data(), record.data()) << "decoding copies nothing";
  EXPECT_EQ(entry.Kind(), 'p');
  EXPECT_EQ(entry.Expiry(), 77);
  EXPECT_EQ(entry.ValueSize(), 123456u);
  EXPECT_EQ(entry.Payload(), "ab/Q1");

  struct Case {
    std::string record;
    StorageStatus code;
    const char* message;
  };
  // The first record has 12 bytes, one less than the smallest header, and a correct magic; the
  // third has 13 bytes and one wrong magic letter. The empty record shows that length is checked
  // before the magic.
  const Case cases[] = {
      {std::string("!ZTKv") + std::string(7, '\0'), StorageStatus::kInvalidArgument,
       "Invalid Slice provided, too small"},
      {std::string(), StorageStatus::kInvalidArgument, "Invalid Slice provided, too small"},
      {std::string("!ZTXv") + std::string(8, '\0'), StorageStatus::kPreconditionFailed, "Invalid magic number"},
      {std::string(40, 'x'), StorageStatus::kPreconditionFailed, "Invalid magic number"},
  };
  for (const Case& c : cases) {
    const auto result = IndexEntry::Decode(c.record);
    EXPECT_FALSE(result.IsSuccessful()) << c.record.size();
    EXPECT_EQ(result.GetError().code, c.code) << c.record.size();
    EXPECT_EQ(result.GetError().message, c.message) << c.record.size();
  }
}

TEST(IndexEntryTest, ShortRecordsOfAnyKindHaveEmptyPayloads) {
  // A header alone decodes; a 'p' record that ends inside its value size
  // has neither a size nor a payload, and nothing is read past its end.
  for (std::size_t size = 13; size <= 17; ++size) {
    // Five fixed characters plus size - 5 filler bytes give exactly size bytes. Only at 17 are all
    // four size bytes present, which read 0x01010101.
    std::string record = "!ZTKp" + std::string(size - 5, '\x01');
    const auto decoded = IndexEntry::Decode(std::string_view(record.data(), size));
    ASSERT_TRUE(decoded.IsSuccessful()) << size;
    EXPECT_EQ(decoded.GetResult().ValueSize(), size == 17 ? 0x01010101u : 0u) << size;
    EXPECT_TRUE(decoded.GetResult().Payload().empty()) << size;
  }
  const std::string inline_header = "!ZTKv" + std::string(8, '\0');
  EXPECT_TRUE(IndexEntry::Decode(inline_header).GetResult().Payload().empty());
  // An unknown kind is decoded like 'v', with the payload right after the 13-byte header.
  const std::string other_kind = "!ZTK?" + std::string(8, '\0') + "xy";
  EXPECT_EQ(IndexEntry::Decode(other_kind).GetResult().Payload(), "xy");
}

TEST(IndexEntryTest, MovesLeaveTheSourceEmpty) {
  IndexEntry entry = IndexEntry::Encode('v', 1, 0, "value").MoveResult();
  const IndexEntry moved = std::move(entry);
  EXPECT_EQ(moved.Payload(), "value");
  // A moved-from std::string has no specified content, so the entry itself must see to being
  // empty. Kind then answers '\0' instead of reading a byte that is not there.
  EXPECT_TRUE(entry.Data().empty());  // NOLINT(bugprone-use-after-move): the state after a move is specified
  EXPECT_EQ(entry.Kind(), '\0');
}

TEST(IndexEntryTest, StatusNames) {
  EXPECT_EQ(StorageStatusToString(StorageStatus::kNoSpaceLeft), "kNoSpaceLeft");
  // 0 and 10 lie just outside the named codes; casting them in shows that the lookup does not run
  // past its names.
  EXPECT_EQ(StorageStatusToString(static_cast<StorageStatus>(0)), "kUnknown");
  EXPECT_EQ(StorageStatusToString(static_cast<StorageStatus>(10)), "kUnknown");
}

}  // namespace
