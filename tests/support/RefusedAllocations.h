#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tesk::test {

/// While alive, the calling thread may make `allowed` more allocations with
/// operator new; every later one (or only the next, see Refusal) throws
/// std::bad_alloc (the nothrow forms answer null), as when the address space
/// is spent. Other threads allocate as usual.
///
/// It replaces the global operator new and delete, over malloc and free, in
/// every program that links tesk_refused_allocations_testing; outside such a
/// scope the replacement only allocates.
class RefusedAllocations {
 public:
  /// Which calls past the allowed ones are refused.
  enum class Refusal {
    /// Every one: no memory comes back.
    kEveryLater,
    /// Only the next one: a single large block cannot be had (a buffer that
    /// must double), while the small ones around it still can, as a process
    /// near its limit sees; what unwinds then still allocates.
    kOnlyTheNext,
  };

  explicit RefusedAllocations(std::size_t allowed, Refusal refusal = Refusal::kEveryLater);
  /// A shortage that passes: the `refused` calls after the allowed ones are
  /// refused, and every later one is granted again, as when another part of
  /// the process lets go of a large buffer.
  RefusedAllocations(std::size_t allowed, std::size_t refused);
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;

  /// Whether an allocation was refused so far.
  bool AnyRefused() const;
};

/// While alive, operator new is refused in short bursts on every thread but
/// the one that made it and those inside an ExemptAllocations scope: of each
/// `period` calls made on those threads, counted together, the first
/// `burst` throw std::bad_alloc (the nothrow forms answer null), as a
/// process near its memory limit sees again and again while other parts of
/// it let go of memory. Bursts stop when it goes. One at a time per process;
/// a thread's own RefusedAllocations scope is checked first.
class RefusedBursts {
 public:
  RefusedBursts(std::size_t period, std::size_t burst);
  ~RefusedBursts();
  RefusedBursts(const RefusedBursts&) = delete;
  RefusedBursts& operator=(const RefusedBursts&) = delete;

  /// How many calls were refused so far.
  std::size_t Refused() const;
};

/// While alive, RefusedBursts refuses nothing on the calling thread: a
/// test's own bookkeeping inside a callback the library runs. Scopes nest.
class ExemptAllocations {
 public:
  ExemptAllocations();
  ~ExemptAllocations();
  ExemptAllocations(const ExemptAllocations&) = delete;
  ExemptAllocations& operator=(const ExemptAllocations&) = delete;
};

/// While alive, what the calling program allocates is not reported as a
/// leak at exit: a build or an open that ran out of memory may lose what it
/// held on purpose (a pool or a database that cannot be destroyed safely).
class UnreportedLeaks {
 public:
#if defined(__SANITIZE_ADDRESS__)
  UnreportedLeaks() { __lsan_disable(); }
  ~UnreportedLeaks() { __lsan_enable(); }
#else
  // Not trivial, so a scope that holds one is no unused variable.
  UnreportedLeaks() {}
  ~UnreportedLeaks() {}
#endif
  UnreportedLeaks(const UnreportedLeaks&) = delete;
  UnreportedLeaks& operator=(const UnreportedLeaks&) = delete;
};

}  // namespace tesk::test
