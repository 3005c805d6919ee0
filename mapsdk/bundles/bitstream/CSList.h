#pragma once

#include <cstdint>

namespace Zq::Zellgard {

/// A node of a CSList: it starts with its link to the next node.
struct CSListNode {
  CSListNode* next = nullptr;
};

/// A singly linked list of nodes that it does not own.
class CSList {
 public:
  CSList() = default;
  CSList(const CSList&) = delete;
  CSList& operator=(const CSList&) = delete;

  void add_tail(CSListNode* node);
  /// The old head, or null; its link is left as it was.
  CSListNode* remove_head();

  CSListNode* head() const { return m_pHead; }
  CSListNode* tail() const { return m_pTail; }
  std::uint32_t count() const { return m_u32Count; }

 protected:
  ~CSList() = default;

  CSListNode* m_pHead = nullptr;
  CSListNode* m_pTail = nullptr;
  std::uint32_t m_u32Count = 0;
};

}  // namespace Zq::Zellgard
