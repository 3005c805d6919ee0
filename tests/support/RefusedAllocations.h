#pragma once

#include <cstddef>

namespace tesk::test {

/// While alive, the calling thread may make `allowed` more allocations with
/// operator new; every later one throws std::bad_alloc (the nothrow forms
/// answer null), as when the address space is spent. Other threads allocate
/// as usual.
///
/// It replaces the global operator new and delete, over malloc and free, in
/// every program that links tesk_refused_allocations_testing; outside such a
/// scope the replacement only allocates.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(std::size_t allowed);
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;

  /// Whether an allocation was refused so far.
  bool AnyRefused() const;
};

}  // namespace tesk::test
