/*
 * Keeps a list of memory chunks, where one allocation holds both the CChunk header and its bytes.
 * add_chunk appends a chunk, and merge moves a whole list over by relinking it, without copying
 * data. The list owns its chunks: free_all, which the destructor also runs, releases those still
 * linked.
 */
#include "mapsdk/bundles/bitstream/CChunkedMemory.h"

#include <new>

#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {
constexpr const char* kCChunkedMemoryLogTag = "CChunkedMemory";
}  // namespace

void CChunk::set_used_bytes(std::uint32_t count) {
  // A count above the chunk size is refused and the old one stays.
  if (count > m_u32Size) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag,
                     "Used bytes value should not exceed the chunk size; u32UsedBytes=%u, m_u32Size=%u.", count,
                     m_u32Size);
    return;
  }
  m_u32UsedBytes = count;
}

CChunkedMemory::~CChunkedMemory() { free_all(); }

// Undoes add_chunk by hand: the object was built by placement new in raw storage, so destruction
// and release are separate steps.
void CChunkedMemory::free_chunk(CChunk* chunk) {
  if (chunk != nullptr) {
    chunk->~CChunk();
    ::operator delete(static_cast<void*>(chunk));
  }
}

void CChunkedMemory::free_all() {
  // Unlinking comes first because the link lives inside the chunk being freed.
  while (CSListNode* node = remove_head()) {
    free_chunk(static_cast<CChunk*>(node));
  }
}

CChunk* CChunkedMemory::add_chunk(std::uint32_t size) {
  if (size == 0) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Not able to add zero size chunk.");
    return nullptr;
  }
  if (size >= 0xFFFFFFEFU) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Not able to add chunk of size 4G.");
    return nullptr;
  }
  const std::size_t bytes = sizeof(CChunk) + size;
  void* memory = ::operator new(bytes, std::nothrow);
  if (memory == nullptr) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Failed to allocate memory of size=%lu in add_chunk.",
                     static_cast<unsigned long>(bytes));
    return nullptr;
  }
  auto* chunk = new (memory) CChunk();
  chunk->m_u32Size = size;
  add_tail(chunk);
  return chunk;
}

CChunk* CChunkedMemory::next_chunk(const CChunk* chunk) const {
  if (chunk == nullptr) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Zero chunk received in the next_chunk.");
    return nullptr;
  }
  return static_cast<CChunk*>(chunk->next);
}

void CChunkedMemory::merge(CChunkedMemory& other) {
  // Linking a list to itself would close it into a ring.
  if (&other == this) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Not able to merge to itself; this=%p.", static_cast<void*>(this));
    return;
  }
  // Going on with an empty source would set m_pTail to null while this list may still have chunks.
  if (other.m_pHead == nullptr) {
    return;
  }
  if (m_pTail != nullptr) {
    m_pTail->next = other.m_pHead;
  } else {
    if (m_u32Count != 0) {
      TESK_LOG_WARNING(kCChunkedMemoryLogTag, "Not able to merge not empty chunk with not exisiting tail; this=%p.",
                       static_cast<void*>(this));
    }
    m_pHead = other.m_pHead;
  }
  m_pTail = other.m_pTail;
  const std::uint32_t before = m_u32Count;
  m_u32Count += other.m_u32Count;
  if (m_u32Count < before) {
    TESK_LOG_WARNING(kCChunkedMemoryLogTag,
                     "Number of items after merge should not be less than in the merged chunk; m_u32Count=%u, other "
                     "m_u32Count=%u",
                     m_u32Count, other.m_u32Count);
  }
  // Ownership has passed on, so the source must forget the chunks or both lists would free them.
  other.m_pHead = nullptr;
  other.m_pTail = nullptr;
  other.m_u32Count = 0;
}

}  // namespace Zq::Zellgard
