/*
 * Keeps a singly linked list of nodes it never allocates or frees: nodes join at the tail and
 * leave from the head, so they come out in the order they went in. Head, tail and count change
 * together, and an empty list has both pointers null and a count of 0. Calls that meet a broken
 * state log a warning, most of them without touching the list.
 */
#include "mapsdk/bundles/bitstream/CSList.h"

#include "platform/core/log/Log.h"

namespace Zq::Zellgard {
namespace {
constexpr const char* kCSListLogTag = "CSList";
}  // namespace

void CSList::add_tail(CSListNode* node) {
  if (node == nullptr) {
    TESK_LOG_WARNING(kCSListLogTag, "Invalid pointer received in add_tail");
    return;
  }
  // Clears any link left from earlier use, since remove_head returns a node with its next pointer
  // unchanged.
  node->next = nullptr;
  if (m_pTail != nullptr) {
    m_pTail->next = node;
    m_pTail = node;
    ++m_u32Count;
    // Zero after the increment means the count wrapped; the node stays linked.
    if (m_u32Count == 0) {
      TESK_LOG_WARNING(kCSListLogTag,
                       "Number of items in the list should be bigger than 0 after add_tail; m_u32Count=%u", m_u32Count);
    }
    return;
  }
  if (m_u32Count != 0 || m_pHead != nullptr) {
    TESK_LOG_WARNING(kCSListLogTag, "Should be empty and without head in add_tail; is_empty=%i, m_pHead=%p",
                     m_u32Count == 0 ? 1 : 0, static_cast<void*>(m_pHead));
    return;
  }
  m_pHead = node;
  m_pTail = node;
  m_u32Count = 1;
}

CSListNode* CSList::remove_head() {
  CSListNode* node = m_pHead;
  if (node == nullptr) {
    return nullptr;
  }
  // A head without a successor must also be the tail of a one-item list.
  if (node->next == nullptr && (m_u32Count != 1 || m_pTail != node)) {
    TESK_LOG_WARNING(kCSListLogTag,
                     "There should be 1 item in the list and tail should point to the removed head; m_u32Count=%u, "
                     "m_pTail=%p, pNode=%p",
                     m_u32Count, static_cast<void*>(m_pTail), static_cast<void*>(node));
    return nullptr;
  }
  if (m_u32Count == 0) {
    TESK_LOG_WARNING(kCSListLogTag,
                     "Number of items in the list should be bigger than 0 to call remove_head; m_u32Count=%u",
                     m_u32Count);
    return nullptr;
  }
  m_pHead = node->next;
  if (m_pHead == nullptr) {
    m_pTail = nullptr;
  }
  --m_u32Count;
  return node;
}

}  // namespace Zq::Zellgard
