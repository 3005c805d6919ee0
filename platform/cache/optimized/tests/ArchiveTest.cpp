/*
 * Reads archives back from memory and checks what happens when they are damaged, cut short or
 * expired. Images come from the real writer; tests then flip single bytes, or replace the footer
 * with one that has a valid checksum but misleading block positions, so that the failure happens
 * past the footer check. Opening looks at the footer, while reading a key or value and checking
 * consistency look at the blocks. Failures are told apart by status, message and captured log
 * lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/optimized/Archive.h"
#include "platform/cache/optimized/ArchiveFooter.h"
#include "platform/cache/optimized/ArchiveWriter.h"
#include "platform/cache/optimized/tests/Now.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryFileHandle.h"

namespace {
using tesk::cache::Archive;
using tesk::cache::ArchiveFooter;
using tesk::cache::ArchiveWriter;
using tesk::cache::CacheError;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;
using tesk::test::LogCapture;
using tesk::test::MemoryFileHandle;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

using tesk::test::Now;

// The image holds the value block first, then the key block, then the 40-byte footer. The expiry
// must lie in the future, or Flush refuses and the image stays empty.
std::string MakeArchive(const std::string& key, const std::string& value, std::int64_t expiry = kNever) {
  auto file = std::make_shared<MemoryFileHandle>();
  ArchiveWriter writer(file);
  writer.Add(key, std::make_shared<std::vector<std::uint8_t>>(value.begin(), value.end()), expiry);
  EXPECT_EQ(writer.Flush().code, StorageStatus::kOk);
  return file->Bytes();
}

/// `image` with its footer replaced by one with these handles and a valid
/// checksum, as a damaged or crafted file could hold.
std::string WithFooter(std::string image, std::uint32_t value_offset, std::uint32_t value_size,
                       std::uint32_t key_offset, std::uint32_t key_size) {
  ArchiveFooter footer;
  footer.expiry = kNever;
  footer.value_block = {value_offset, value_size};
  footer.key_block = {key_offset, key_size};
  // Overwrites just the last 40 bytes. The blocks in front keep their contents, and as the image
  // is passed by value the caller's copy does not change.
  footer.EncodeTo(image.data() + image.size() - ArchiveFooter::kSize);
  return image;
}

// Answers null when the archive is refused, so tests assert on the pointer before using it.
std::unique_ptr<Archive> Open(const std::string& image, CacheError* status = nullptr) {
  std::unique_ptr<Archive> archive;
  const CacheError result = Archive::Open(std::make_shared<MemoryFileHandle>(image), archive);
  if (status != nullptr) {
    *status = result;
  }
  return archive;
}

std::string ValueText(const SharedBytes& value) {
  return value ? std::string(value->begin(), value->end()) : std::string("<null>");
}

TEST(ArchiveTest, ReadsWhatTheWriterWrote) {
  // The explicit length keeps the zero byte inside the key; without it the string would end after
  // "k".
  const std::string key("k\0e\xFFy", 5);
  const std::string value(1000, 'v');
  const std::int64_t expiry = Now() + 3600;
  const auto archive = Open(MakeArchive(key, value, expiry));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->GetExpiry(), expiry);
  // 1000 bytes of value plus 4 of checksum.
  EXPECT_EQ(archive->GetValueBlockSize(), 1004u);

  // Holds old text to show that a successful read replaces the string instead of appending to it.
  std::string read_key = "old";
  ASSERT_EQ(archive->ReadKey(read_key).code, StorageStatus::kOk);
  EXPECT_EQ(read_key, key);
  SharedBytes read_value;
  ASSERT_EQ(archive->ReadValue(read_value).code, StorageStatus::kOk);
  EXPECT_EQ(ValueText(read_value), value);
  // The block read from the file has 1004 bytes; equal capacity and size show that the checksum's
  // 4 bytes are not kept as spare room.
  EXPECT_EQ(read_value->capacity(), value.size());
  EXPECT_TRUE(archive->IsConsistent());
}

TEST(ArchiveTest, OpenRefusesWhatHoldsNoFooter) {
  const std::string good = MakeArchive("k", "value");
  std::string bad_magic = good;
  // The last byte of the file belongs to the magic.
  bad_magic.back() ^= 1;
  std::string bad_crc = good;
  // Byte 24 of the footer follows the 8-byte expiry and the four 4-byte block fields, so this
  // changes the reserved word. Its content is ignored, but the checksum covers it.
  bad_crc[good.size() - 40 + 24] ^= 1;

  struct Case {
    const char* name;
    std::shared_ptr<MemoryFileHandle> file;
    StorageStatus code;
    const char* message;
  };
  // 39 bytes is one short of a footer, and such a file is reported as an invalid argument. From 40
  // bytes on the footer is decoded, and damage is reported as corruption.
  const Case cases[] = {
      {"no file", nullptr, StorageStatus::kInvalidArgument, "FileHandler is invalid"},
      {"empty", std::make_shared<MemoryFileHandle>(), StorageStatus::kInvalidArgument, "Archive is invalid"},
      {"39 bytes", std::make_shared<MemoryFileHandle>(good.substr(good.size() - 39)), StorageStatus::kInvalidArgument,
       "Archive is invalid"},
      {"magic", std::make_shared<MemoryFileHandle>(bad_magic), StorageStatus::kCorrupted,
       "Bad magic number in the archive footer."},
      {"checksum", std::make_shared<MemoryFileHandle>(bad_crc), StorageStatus::kCorrupted,
       "Archive footer crc mismatch"},
  };
  // The output already holds an archive, so that each failed open can be shown to leave it in
  // place.
  auto previous = Open(good);
  ASSERT_TRUE(previous);
  const Archive* kept = previous.get();
  for (const Case& c : cases) {
    const CacheError status = Archive::Open(c.file, previous);
    EXPECT_EQ(status.code, c.code) << c.name;
    EXPECT_EQ(status.message, c.message) << c.name;
    EXPECT_EQ(previous.get(), kept) << c.name << ": a failed open keeps the caller's archive";
  }
  EXPECT_EQ(Archive::Open(std::make_shared<MemoryFileHandle>(good), previous).code, StorageStatus::kOk);
  EXPECT_NE(previous.get(), nullptr);

  // A bare footer is an archive whose blocks are all outside the file.
  const auto bare = Open(good.substr(good.size() - 40));
  // Opening succeeds because the footer itself is intact; the blocks are judged later, by
  // IsConsistent.
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->IsConsistent());
}

TEST(ArchiveTest, DamagedBlocks) {
  const std::string good = MakeArchive("key", "value");
  {
    std::string image = good;
    // The value block takes bytes 0 to 8 and the key block 9 to 15, so byte 1 is the "a" of
    // "value".
    image[1] ^= 0x20;  // a value byte
    const auto archive = Open(image);
    // The capture has to exist before IsConsistent runs, or the line it logs would be missed.
    LogCapture log;
    EXPECT_FALSE(archive->IsConsistent());
    EXPECT_TRUE(log.Contains("Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"));
    // Starts as a non-null value to show that a failed read resets it to null.
    SharedBytes value = std::make_shared<std::vector<std::uint8_t>>(1, 1);
    const CacheError status = archive->ReadValue(value);
    EXPECT_EQ(status.code, StorageStatus::kCorrupted);
    EXPECT_EQ(status.message, "Block data checksum mismatch");
    EXPECT_EQ(value, nullptr);
    std::string key;
    // The blocks have separate checksums, so a damaged value does not stop the key from being
    // read.
    EXPECT_EQ(archive->ReadKey(key).code, StorageStatus::kOk);
  }
  {
    std::string image = good;
    // Byte 10 is the "e" of "key", one past the start of the key block at 9.
    image[10] ^= 0x20;  // a key byte
    const auto archive = Open(image);
    LogCapture log;
    EXPECT_FALSE(archive->IsConsistent());
    EXPECT_TRUE(log.Contains("Key block is not consistant, error='kCorrupted - Archive block crc mismatch'"));
    EXPECT_FALSE(log.Contains("Data block"));
    // Unlike ReadValue, which clears its output, a failed ReadKey keeps the caller's string.
    std::string key = "kept";
    const CacheError status = archive->ReadKey(key);
    EXPECT_EQ(status.code, StorageStatus::kIOError);
    EXPECT_EQ(status.message, "Cannot read a key from the archive");
    EXPECT_EQ(key, "kept");
  }
}

TEST(ArchiveTest, BlocksOutsideTheirPlaceFailWithoutReading) {
  // "value" + CRC is 9 bytes, "key" + CRC 7; the footer starts at 16 of 56.
  const std::string good = MakeArchive("key", "value");
  const std::string short_read =
      "Read value from archive failed -> kIOError - Less bytes read from archive then expected";
  struct Case {
    const char* name;
    std::uint32_t value_offset, value_size, key_offset, key_size;
    // Null marks the rows where the key block is the bad one: the value must then read normally
    // and ReadKey must fail.
    const char* value_message;
    const char* consistency_line;
  };
  // The value may not reach past byte 16, where the footer starts, so size 17 from offset 0
  // already fails. Offset 0xFFFFFFF0 plus size 0x20 would wrap to 16 in 32 bits and look as if it
  // fitted, so that row needs a wider sum. Sizes 3 and 2 are below the 4 bytes of a checksum.
  // ReadValue and IsConsistent report some rows differently, hence two expected texts.
  const Case cases[] = {
      {"value past the end of the file", 0, 60, 9, 7, short_read.c_str(),
       "Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
      {"value into the footer", 0, 17, 9, 7, short_read.c_str(),
       "Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
      {"value beyond the file", 100, 9, 9, 7, short_read.c_str(),
       "Data block is not consistant, error='kIOError - Cannot read block from the archive'"},
      {"value of 4 GiB", 0, 0xFFFFFFFF, 9, 7, short_read.c_str(),
       "Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
      {"offset and size wrap 32 bits", 0xFFFFFFF0, 0x20, 9, 7, short_read.c_str(),
       "Data block is not consistant, error='kIOError - Cannot read block from the archive'"},
      {"value too short for its checksum", 0, 3, 9, 7, "Block data checksum mismatch",
       "Data block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
      {"key too short for its checksum", 0, 9, 9, 2, nullptr,
       "Key block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
      {"key past the end of the file", 0, 9, 9, 0x7FFFFFFF, nullptr,
       "Key block is not consistant, error='kCorrupted - Archive block crc mismatch'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The new footer has a correct checksum, so Open accepts it and the bad positions reach the
    // block reads.
    const auto archive = Open(WithFooter(good, c.value_offset, c.value_size, c.key_offset, c.key_size));
    ASSERT_TRUE(archive);
    SharedBytes value;
    const CacheError status = archive->ReadValue(value);
    if (c.value_message != nullptr) {
      EXPECT_EQ(status.message, c.value_message);
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_EQ(ValueText(value), "value");
      std::string key;
      EXPECT_EQ(archive->ReadKey(key).message, "Cannot read a key from the archive");
    }
    LogCapture log;
    EXPECT_FALSE(archive->IsConsistent());
    EXPECT_TRUE(log.Contains(c.consistency_line));
  }

  // A block of size 0 makes the footer invalid: false without a line.
  for (const auto& image : {WithFooter(good, 0, 0, 9, 7), WithFooter(good, 0, 9, 9, 0)}) {
    const auto archive = Open(image);
    LogCapture log;
    EXPECT_FALSE(archive->IsConsistent());
    EXPECT_FALSE(log.Contains("not consistant"));
  }
}

TEST(ArchiveTest, Expiry) {
  const std::int64_t now = Now();
  struct Case {
    std::int64_t expiry;
    bool expired;
  };
  // Expiry 0 counts as expired, not as unlimited, and so do negative numbers. The margin of 60
  // keeps a slow run from passing the expiry before it is checked.
  const Case cases[] = {{0, true}, {now - 1, true}, {now + 60, false}, {kNever, false}, {-5, true}};
  for (const Case& c : cases) {
    // The writer refuses to flush an expired record; a stored one can be.
    std::string image = MakeArchive("k", "v");
    ArchiveFooter footer;
    footer.expiry = c.expiry;
    // Each block is one character and its checksum: the value at 0 to 4, the key at 5 to 9.
    footer.value_block = {0, 5};
    footer.key_block = {5, 5};
    footer.EncodeTo(image.data() + image.size() - ArchiveFooter::kSize);
    const auto archive = Open(image);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->GetExpiry(), c.expiry);
    EXPECT_EQ(archive->IsExpired(), c.expired) << c.expiry;
  }
}

}  // namespace
