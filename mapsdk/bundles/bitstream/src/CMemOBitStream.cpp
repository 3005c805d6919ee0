/*
 * Stores the bytes that COBitStream flushes, either in a caller's buffer or in a list of chunks.
 * The mode decides what m_u32Bytes means: the capacity of the buffer, or the bytes in the chunks
 * before m_pCurrent. The distance from m_pu8Buffer to m_pu8Rover is the fill of the buffer or of
 * the current chunk. An open call must come before writing; close_chunked then flushes and hands
 * the chunks over, while close drops cached bits and chunks.
 */
#include "mapsdk/bundles/bitstream/CMemOBitStream.h"

#include <cstring>
#include <new>

#include "mapsdk/bundles/bitstream/ReportError.h"
#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {
constexpr const char* kCMemOBitStreamLogTag = "CMemOBitStream";
}  // namespace

CMemOBitStream::~CMemOBitStream() { close(); }

std::uint32_t CMemOBitStream::_bytes_written() {
  if (!opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not count bytes written. Not openned.");
    return 0;
  }
  // Bits still in the cache are not part of this count.
  return m_pChunkedMemory ? m_u32Bytes + current_used() : current_used();
}

void CMemOBitStream::_byte_write(const std::uint8_t* source, std::uint32_t count) {
  if (!opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not write bytes. Not openned.");
    return;
  }
  if (!m_pChunkedMemory) {
    const std::uint32_t free_space = m_u32Bytes - current_used();
    // An oversized write is refused whole, not cut short.
    if (count > free_space) {
      report_error("CMemOBitStream::_byte_write: write goes beyond buffer boundaries, bytes_to_write-%u, "
                   "free_space-%u.",
                   count, free_space);
      return;
    }
    if (count > 0) {
      std::memcpy(m_pu8Rover, source, count);
      m_pu8Rover += count;
    }
    return;
  }
  const std::uint32_t free_space = kMaxChunkedBytes - m_u32Bytes - current_used();
  if (count > free_space) {
    report_error("CMemOBitStream::_byte_write: write goes beyond maximum bit-stream size, bytes_to_write-%u, "
                 "free_space-%u.",
                 count, free_space);
    return;
  }
  write_to_chunks(source, count);
}

// Fills the rest of the current chunk, then adds chunks as needed. Writing 100 bytes with 200 of
// 256 used puts 56 in the current chunk and 44 in a new one, and m_u32Bytes grows by 256.
void CMemOBitStream::write_to_chunks(const std::uint8_t* source, std::uint32_t count) {
  if (m_pCurrent != nullptr) {
    const std::uint32_t room = m_pCurrent->m_u32Size - current_used();
    // A write that fits exactly goes on below: it fills the chunk and leaves count at 0, so no
    // empty chunk is added.
    if (count < room) {
      if (m_pu8Rover == nullptr) {
        TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not write bytes. Rover pointer is not set.");
        return;
      }
      if (count > 0) {
        std::memcpy(m_pu8Rover, source, count);
        m_pu8Rover += count;
      }
      return;
    }
    if (room > 0) {
      std::memcpy(m_pu8Rover, source, room);
      m_pu8Rover += room;
      source += room;
      count -= room;
    }
  }
  while (count > 0) {
    CChunk* chunk = m_pChunkedMemory->add_chunk(kChunkSize);
    if (chunk == nullptr) {
      TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not write bytes. Failed to add chunk.");
      return;
    }
    // The chunk being left is full by now. Until here the rover tracked its fill, so the used
    // count must be recorded before moving on.
    if (m_pCurrent != nullptr) {
      m_pCurrent->set_used_bytes(m_pCurrent->m_u32Size);
      m_u32Bytes += m_pCurrent->m_u32Size;
    }
    m_pCurrent = chunk;
    m_pu8Buffer = chunk->data();
    m_pu8Rover = m_pu8Buffer;
    const std::uint32_t part = count < kChunkSize ? count : kChunkSize;
    std::memcpy(m_pu8Rover, source, part);
    m_pu8Rover += part;
    source += part;
    count -= part;
  }
}

// Takes the chunks over by relinking if the stream is chunked and may keep them; otherwise the
// base method copies the bytes.
void CMemOBitStream::_byte_write_chunked(CChunkedMemory& memory, bool take) {
  if (!m_pChunkedMemory || !take) {
    COBitStream::_byte_write_chunked(memory, take);
    return;
  }
  std::uint32_t sum = 0;
  for (CChunk* chunk = memory.first_chunk(); chunk != nullptr; chunk = static_cast<CChunk*>(chunk->next)) {
    const std::uint32_t next = sum + chunk->used_bytes();
    if (next < sum) {
      TESK_LOG_WARNING(kCMemOBitStreamLogTag,
                       "Can not write chunked bytes. Inconsistent chunk bytes used info; u32Bytes=%u, u32UsedBytes=%u",
                       sum, chunk->used_bytes());
      return;
    }
    sum = next;
  }
  // If no chunk holds used bytes, they are freed instead of linked, and the current chunk stays in
  // place.
  if (sum == 0) {
    memory.free_all();
    return;
  }
  const std::uint32_t free_space = kMaxChunkedBytes - m_u32Bytes - current_used();
  if (free_space < sum) {
    report_error("CMemOBitStream::_byte_write_chunked: write goes beyond maximum bit-stream size, "
                 "bytes_to_write-%u, free_space-%u.",
                 sum, free_space);
    return;
  }
  // The current chunk may stay partly filled in the middle of the list, so its used count must be
  // fixed before m_pCurrent moves.
  if (m_pCurrent != nullptr) {
    m_pCurrent->set_used_bytes(current_used());
    m_u32Bytes += current_used();
  }
  m_pChunkedMemory->merge(memory);
  if (memory.count() != 0) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag,
                     "Failed to write chunked bytes. Source chunked memory should have zero chunks by this moment; "
                     "chunk_count=%u",
                     memory.count());
  }
  CChunk* last = m_pChunkedMemory->last_chunk();
  if (last == nullptr) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Failed to write chunked bytes. Invalid last chunk.");
    return;
  }
  m_pCurrent = last;
  m_pu8Buffer = last->data();
  m_pu8Rover = m_pu8Buffer + last->used_bytes();
  // The last chunk is left out because the rover counts it. With 300 bytes held and chunks of 10
  // and 20 merged, m_u32Bytes becomes 310, current_used() 20, and the total 330.
  m_u32Bytes += sum - last->used_bytes();
}

void CMemOBitStream::open_buffer(std::uint8_t* buffer, std::uint32_t capacity) {
  if (opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not open buffer. Already openned.");
    return;
  }
  // A null buffer or zero capacity leaves the stream closed, since opened() looks at m_u32Bytes.
  m_u32Bytes = buffer != nullptr ? capacity : 0;
  m_pu8Buffer = m_u32Bytes != 0 ? buffer : nullptr;
  m_pu8Rover = m_pu8Buffer;
}

void CMemOBitStream::open_chunked() {
  if (opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not open chunked. Already openned.");
    return;
  }
  if (m_pu8Rover != nullptr || m_pu8Buffer != nullptr) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag,
                     "Can not open chunked. Buffer pointers are not null; m_pu8Rover=%p, m_pu8Buffer=%p",
                     static_cast<void*>(m_pu8Rover), static_cast<void*>(m_pu8Buffer));
    return;
  }
  m_pChunkedMemory.reset(new (std::nothrow) CChunkedMemory());
  if (!m_pChunkedMemory) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not open chunked. Failed to allocate memory.");
  }
}

std::uint32_t CMemOBitStream::close_chunked(CChunkedMemory& destination) {
  if (!opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not close chunked. Not openned.");
    return 0;
  }
  if (!m_pChunkedMemory) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not close chunked in buffer mode.");
    return 0;
  }
  // The bits are counted before the flush, which rounds up to whole bytes: 13 bits would turn into
  // 16.
  const std::uint32_t bits = bits_written();
  flush();
  if (m_pCurrent != nullptr) {
    m_pCurrent->set_used_bytes(current_used());
    destination.merge(*m_pChunkedMemory);
  }
  if (m_pChunkedMemory->count() != 0) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Can not close chunked. Failed to merge chunk.");
    return 0;
  }
  m_pChunkedMemory.reset();
  m_u32Bytes = 0;
  m_pu8Buffer = nullptr;
  m_pu8Rover = nullptr;
  m_pCurrent = nullptr;
  return bits;
}

bool CMemOBitStream::is_chunked() {
  if (!opened()) {
    TESK_LOG_WARNING(kCMemOBitStreamLogTag, "Expected to be opened in is_chunked.");
    return false;
  }
  return m_pChunkedMemory != nullptr;
}

// Cached bits are dropped, not written, so buffer mode needs a flush() first. Clearing the cache
// lets the next opening start at bit 0.
void CMemOBitStream::close() {
  if (!opened()) {
    return;
  }
  m_pChunkedMemory.reset();
  m_u32Bytes = 0;
  m_pu8Buffer = nullptr;
  m_pu8Rover = nullptr;
  m_pCurrent = nullptr;
  m_u8Bits = 0;
  m_u32Cache = 0;
}

}  // namespace Zq::Zellgard
