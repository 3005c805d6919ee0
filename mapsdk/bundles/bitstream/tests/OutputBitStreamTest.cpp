/*
 * Checks the output bit stream and the chunk list it writes to. Bits gather in a 32-bit cache,
 * move on as whole words, and end up in chunks or in a fixed buffer, depending on how the stream
 * was opened. Closing a chunked stream writes out the rest, hands the chunks to the caller's list
 * and returns the length in bits. Some tests compare the bytes directly, others read them back
 * through the input stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mapsdk/bundles/bitstream/CChunkedMemory.h"
#include "mapsdk/bundles/bitstream/CMemIBitStream.h"
#include "mapsdk/bundles/bitstream/CMemOBitStream.h"
#include "tests/support/LogCapture.h"

namespace Zq::Zellgard {
namespace {

using tesk::test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// Joins the used part of each chunk in list order, so a test can compare bytes without caring
// where the chunks divide.
Bytes Collect(const CChunkedMemory& memory) {
  Bytes bytes;
  for (CChunk* chunk = memory.first_chunk(); chunk != nullptr; chunk = memory.next_chunk(chunk)) {
    bytes.insert(bytes.end(), chunk->data(), chunk->data() + chunk->used_bytes());
  }
  return bytes;
}

// Gives the fill of each chunk, for the tests where the division itself matters.
std::vector<std::uint32_t> UsedBytes(const CChunkedMemory& memory) {
  std::vector<std::uint32_t> used;
  for (CChunk* chunk = memory.first_chunk(); chunk != nullptr; chunk = memory.next_chunk(chunk)) {
    used.push_back(chunk->used_bytes());
  }
  return used;
}

TEST(OutputBitStreamTest, ValuesAreWrittenLowestBitFirst) {
  CMemOBitStream stream;
  stream.open_chunked();
  stream.write_bits(0x4u, 4);
  stream.write_bits(0x23u, 8);
  stream.write_bits(0x1u, 4);
  CChunkedMemory out;
  EXPECT_EQ(stream.close_chunked(out), 16u);
  // The three fields stack up from the low end: 0x4 + (0x23 << 4) + (0x1 << 12) = 0x1234, stored
  // low byte first.
  EXPECT_EQ(Collect(out), (Bytes{0x34, 0x12}));
  EXPECT_FALSE(stream.is_chunked());  // closed again
}

TEST(OutputBitStreamTest, AlignPadsToAByte) {
  for (bool aligned : {false, true}) {
    CMemOBitStream stream;
    stream.open_chunked();
    stream.write_bits(0x5u, 3);
    if (aligned) {
      stream.align();
    }
    CChunkedMemory out;
    // Both runs store the same byte; only the reported length differs, because align counts the
    // five padding bits as written.
    EXPECT_EQ(stream.close_chunked(out), aligned ? 8u : 3u);
    EXPECT_EQ(Collect(out), Bytes{0x05});
  }
}

TEST(OutputBitStreamTest, CacheFlushesWhenFull) {
  CMemOBitStream stream;
  stream.open_chunked();
  stream.write_bits(0x0ABCDEF1u, 28);
  // 28 bits still fit in the cache, so no byte has gone out.
  EXPECT_EQ(stream._bytes_written(), 0u);
  stream.write_bits(0x98u, 8);
  // The low 4 bits of 0x98 fill the word to 0x8ABCDEF1, which is flushed as four bytes. The upper
  // 4 bits, 0x9, wait in the cache and become the low half of the next byte, 0xF9.
  EXPECT_EQ(stream._bytes_written(), 4u);
  EXPECT_EQ(stream.bits_written(), 36u);
  stream.write_bits(0xFFFFFFFFu, 32);
  EXPECT_EQ(stream.bits_written(), 68u);
  CChunkedMemory out;
  EXPECT_EQ(stream.close_chunked(out), 68u);
  // 68 bits take nine bytes, the last one half used.
  EXPECT_EQ(Collect(out), (Bytes{0xF1, 0xDE, 0xBC, 0x8A, 0xF9, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(OutputBitStreamTest, BytesFillChunksOf256) {
  Bytes data(700);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 7);
  }
  CMemOBitStream stream;
  stream.open_chunked();
  stream.write_bits(data.data(), 700 * 8);
  CChunkedMemory out;
  EXPECT_EQ(stream.close_chunked(out), 5600u);
  // 700 bytes split into 256 + 256 + 188.
  EXPECT_EQ(UsedBytes(out), (std::vector<std::uint32_t>{256, 256, 188}));
  EXPECT_EQ(Collect(out), data);

  CMemOBitStream full;
  full.open_chunked();
  full.write_bits(data.data(), 256 * 8);
  // The first write fills a chunk exactly, so this byte has to open a new one.
  full.write_bits(data.data(), 8);
  CChunkedMemory two;
  EXPECT_EQ(full.close_chunked(two), 257u * 8);
  EXPECT_EQ(UsedBytes(two), (std::vector<std::uint32_t>{256, 1}));
}

TEST(OutputBitStreamTest, ChunkedWriteMovesChunksWithoutCopying) {
  CChunkedMemory source;
  CChunk* first = source.add_chunk(4);
  first->data()[0] = 0xAA;
  // Chunks have room for 4 bytes but use only 1 and 2, so the test shows that the used size
  // counts, not the capacity.
  first->set_used_bytes(1);
  CChunk* second = source.add_chunk(4);
  second->data()[0] = 0xBB;
  second->data()[1] = 0xCC;
  second->set_used_bytes(2);

  CMemOBitStream stream;
  stream.open_chunked();
  stream.write_bits(0x11u, 8);
  stream.flush();  // chunks move past the cache, so waiting bits go first
  stream._byte_write_chunked(source, true);
  // The stream has taken the chunks over, and the source list is left empty.
  EXPECT_EQ(source.count(), 0u);
  stream.write_bits(0xDDu, 8);
  CChunkedMemory out;
  EXPECT_EQ(stream.close_chunked(out), 40u);
  EXPECT_EQ(Collect(out), (Bytes{0x11, 0xAA, 0xBB, 0xCC, 0xDD}));
  // One chunk holds 0x11 and two were moved in. 0xDD needs no fourth, since the last moved chunk
  // still has room.
  EXPECT_EQ(out.count(), 3u);
}

TEST(OutputBitStreamTest, BufferModeRefusesWritesPastTheEnd) {
  LogCapture log;
  std::uint8_t buffer[2] = {0, 0};
  CMemOBitStream stream;
  stream.open_buffer(buffer, 2);
  stream.write_bits(0x1234u, 16);
  // 16 bits don't fill the cache, so without this flush the buffer would still be unwritten.
  stream.flush();
  stream.write_bits(0xFFu, 8);
  // Both bytes are taken, so this flush is refused and the buffer keeps its contents.
  stream.flush();
  EXPECT_EQ(buffer[0], 0x34);
  EXPECT_EQ(buffer[1], 0x12);
  EXPECT_TRUE(log.Contains(
      "F8 - CMemOBitStream::_byte_write: write goes beyond buffer boundaries, bytes_to_write-1, free_space-0."));
  CChunkedMemory out;
  // A buffer belongs to the caller and has no chunks to hand over, so closing this way gives 0
  // bits.
  EXPECT_EQ(stream.close_chunked(out), 0u);
  EXPECT_TRUE(log.Contains("[WARN] CMemOBitStream - Can not close chunked in buffer mode."));
}

TEST(OutputBitStreamTest, ClosedStreamAndEmptyStream) {
  LogCapture log;
  CMemOBitStream closed;
  EXPECT_FALSE(closed.is_chunked());
  EXPECT_TRUE(log.Contains("[WARN] CMemOBitStream - Expected to be opened in is_chunked."));
  closed.write_bits(1u, 1);
  // A single bit could simply wait in the cache; the flush makes the stream try to write it.
  closed.flush();
  EXPECT_TRUE(log.Contains("[WARN] CMemOBitStream - Can not write bytes. Not openned."));

  CMemOBitStream empty;
  empty.open_chunked();
  CChunkedMemory out;
  EXPECT_EQ(empty.close_chunked(out), 0u);
  // Nothing was written, so no empty chunk is left behind either.
  EXPECT_EQ(out.count(), 0u);

  CMemOBitStream bad;
  bad.open_chunked();
  bad.write_bits(0u, 0);
  bad.write_bits(0u, 33);
  EXPECT_TRUE(log.Contains("Number of bits should belong to (0..32] in COBitStream::write_bits; u8Bits=33"));
  // Widths of 0 and 33 lie outside 1 to 32, and neither call adds to the length.
  EXPECT_EQ(bad.bits_written(), 0u);
}

TEST(OutputBitStreamTest, RandomWritesReadBackUnchanged) {
  // A fixed seed makes each run produce the same sequence, so a failure can be repeated.
  std::mt19937 random(2207);
  for (int round = 0; round < 20; ++round) {
    struct Item {
      int kind;  // 0 value, 1 gamma, 2 copy of bytes
      std::uint32_t value;
      std::uint8_t count;
    };
    std::vector<Item> items;
    CMemOBitStream stream;
    stream.open_chunked();
    Bytes blob(37);
    for (auto& b : blob) {
      b = static_cast<std::uint8_t>(random());
    }
    for (int i = 0; i < 300; ++i) {
      const int kind = static_cast<int>(random() % 3);
      if (kind == 2) {
        // At most 200 bits, which fits both the 8-bit count and the 296 bits of the blob.
        const auto bits = static_cast<std::uint8_t>(1 + random() % 200);
        stream.write_bits(blob.data(), bits);
        items.push_back({kind, 0, bits});
        continue;
      }
      const auto count = static_cast<std::uint8_t>(1 + random() % 32);
      // The expected value must hold no bits above the written width. Width 32 is handled apart
      // because shifting a 32-bit value by 32 is undefined.
      const std::uint32_t value = static_cast<std::uint32_t>(random()) & (count == 32 ? ~0U : (1U << count) - 1);
      stream.write_bits(value, count);
      items.push_back({kind, value, count});
    }
    CChunkedMemory out;
    const std::uint32_t bits = stream.close_chunked(out);
    const Bytes bytes = Collect(out);
    // The bits are rounded up to whole bytes, so 13 bits give 2 bytes.
    ASSERT_EQ(bytes.size(), (bits + 7) / 8);

    CMemIBitStream input(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    for (const auto& item : items) {
      if (item.kind == 2) {
        for (unsigned done = 0; done < item.count; done += 8) {
          // The last piece may be short: a copy of 13 bits is checked as 8 and then 5 bits, with
          // the mask 0x1F on the second blob byte.
          const unsigned take = item.count - done < 8 ? item.count - done : 8;
          const std::uint32_t expected = blob[done / 8] & ((1U << take) - 1);
          ASSERT_EQ(input.read_bits(static_cast<std::uint8_t>(take)), expected);
        }
      } else {
        ASSERT_EQ(input.read_bits(item.count), item.value);
      }
    }
  }
}

// Packs value and width pairs into bytes, so that a test can place a code at an exact bit
// position.
Bytes Written(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& values) {
  CMemOBitStream stream;
  stream.open_chunked();
  for (const auto& [value, count] : values) {
    stream.write_bits(value, count);
  }
  CChunkedMemory out;
  stream.close_chunked(out);
  return Collect(out);
}

TEST(OutputBitStreamTest, UnaryRunsGoOnPastAPartlyReadCache) {
  // Rice k = 0 of 2 (one, one, zero) whose ones end the first cache word.
  const Bytes rice = Written({{0u, 30}, {0x3u, 3}});
  CMemIBitStream rice_input(rice.data(), static_cast<std::uint32_t>(rice.size()));
  EXPECT_EQ(rice_input.read_bits(30), 0u);
  // The ones are bits 30 and 31 and the closing zero is bit 32, so the count must carry on after
  // the refill.
  EXPECT_EQ(rice_input.read_rice(0), 2u);

  // "se" k = 0 of 3 (one, one, zero, then 1 in one bit) across the same edge.
  const Bytes se = Written({{0u, 31}, {0x3u, 3}, {0x1u, 1}});
  CMemIBitStream se_input(se.data(), static_cast<std::uint32_t>(se.size()));
  EXPECT_EQ(se_input.read_bits(31), 0u);
  // Here the ones are bits 31 and 32, one on each side of the refill, and the last two bits follow
  // at 33 and 34.
  EXPECT_EQ(se_input.read_se(0), 3u);
}

TEST(ChunkedMemoryTest, ListOperations) {
  LogCapture log;
  CChunkedMemory memory;
  EXPECT_EQ(memory.add_chunk(0), nullptr);
  EXPECT_TRUE(log.Contains("[WARN] CChunkedMemory - Not able to add zero size chunk."));
  EXPECT_EQ(memory.add_chunk(0xFFFFFFEFu), nullptr);
  EXPECT_TRUE(log.Contains("[WARN] CChunkedMemory - Not able to add chunk of size 4G."));
  EXPECT_EQ(memory.count(), 0u);
  EXPECT_EQ(memory.remove_head(), nullptr);

  CChunk* a = memory.add_chunk(8);
  CChunkedMemory other;
  CChunk* b = other.add_chunk(8);
  CChunk* c = other.add_chunk(8);
  // Merging appends the other list's chunks in their order and empties that list; the chunks keep
  // their addresses.
  memory.merge(other);
  EXPECT_EQ(memory.count(), 3u);
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(memory.first_chunk(), a);
  EXPECT_EQ(memory.next_chunk(a), b);
  EXPECT_EQ(memory.next_chunk(b), c);
  EXPECT_EQ(memory.last_chunk(), c);
  // The other list is empty by now, so merging it again changes nothing.
  memory.merge(other);
  EXPECT_EQ(memory.count(), 3u);
  memory.merge(memory);
  EXPECT_TRUE(log.Contains("Not able to merge to itself"));

  // 9 is more than the chunk's 8 bytes, so the old value of 0 stays.
  a->set_used_bytes(9);
  EXPECT_EQ(a->used_bytes(), 0u);
  EXPECT_TRUE(log.Contains("Used bytes value should not exceed the chunk size; u32UsedBytes=9, m_u32Size=8."));

  CChunkedMemory single;
  CChunk* only = single.add_chunk(1);
  EXPECT_EQ(single.remove_head(), only);
  EXPECT_EQ(single.count(), 0u);
  EXPECT_EQ(single.head(), nullptr);
  EXPECT_EQ(single.tail(), nullptr);
  // A removed chunk no longer belongs to the list, so the caller has to free it.
  CChunkedMemory::free_chunk(only);
}

}  // namespace
}  // namespace Zq::Zellgard
