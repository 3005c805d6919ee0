#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tesk::quellan::datastore {

/// The strong references that completions take, through a weak pointer, on
/// an object whose owner must be the one to destroy it (the client's
/// implementation). A completion on a server thread that merely locked the
/// weak pointer would become the object's last holder when the owner let go
/// meanwhile, and would destroy it there: after the owner's destructor had
/// returned, perhaps after the process's globals were gone. A lease counts
/// instead, so the owner can wait for it.
///
/// Shared by the object and its completions (hold it through a shared
/// pointer). Lock answers a strong reference for the length of one
/// completion, or nothing once the object is gone or its leases are closed.
/// CloseAndWait closes them for good and waits until every lease still held
/// belongs to the calling thread: an owner dropped from within a completion
/// leaves the object to that completion, which ends on the same thread.
///
/// Out of memory: Lock makes its lease and may throw std::bad_alloc. A
/// completion that owes an answer takes a lease made ahead instead
/// (Reserve, when its work is accepted): taking it allocates nothing and
/// throws nothing, so such a completion needs no memory to reach its object.
///
/// Any thread. A lease holder must not wait for its object's owner to let
/// go, and the owner must not hold a lock that a lease holder needs.
class CompletionLeases : public std::enable_shared_from_this<CompletionLeases> {
  struct Lease;

 public:
  /// A lease made ahead for one completion: the first Lock of it takes it,
  /// later ones answer nothing. Movable; dropped unused, it counts nothing.
  class Reserved {
   public:
    Reserved() = default;

   private:
    friend class CompletionLeases;
    std::shared_ptr<Lease> lease_;
  };

  /// A strong reference to the object of `weak` that also holds a lease, or
  /// nothing. Throws std::bad_alloc when the lease cannot be made.
  template <typename T>
  std::shared_ptr<T> Lock(const std::weak_ptr<T>& weak);

  /// Makes a lease for a later Lock of `reserved`; throws std::bad_alloc.
  Reserved Reserve();

  /// As Lock, with the lease of `reserved`, taken out of it: needs no
  /// memory. Nothing when it was taken before.
  template <typename T>
  std::shared_ptr<T> Lock(Reserved& reserved, const std::weak_ptr<T>& weak) noexcept;

  /// Refuses every later lease and waits for those of other threads to end.
  void CloseAndWait();

 private:
  /// Keeps the object and the lease together; gives the object up first,
  /// then the lease (when it was counted). Counted leases are linked into
  /// the held list through themselves, so counting one needs no memory.
  struct Lease {
    ~Lease();
    std::shared_ptr<void> object;
    std::shared_ptr<CompletionLeases> leases;
    std::thread::id thread;
    bool counted = false;
    Lease* previous = nullptr;
    Lease* next = nullptr;
  };

  /// Counts `lease` for the calling thread; false once closed.
  bool Enter(Lease& lease) noexcept;
  void Leave(Lease& lease) noexcept;
  /// Whether every counted lease is `thread`'s; mutex_ held.
  bool OnlyHeldBy(std::thread::id thread) const noexcept;
  /// Counts `lease` and locks `weak` into it, or answers nothing.
  template <typename T>
  std::shared_ptr<T> Take(std::shared_ptr<Lease> lease, const std::weak_ptr<T>& weak) noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  Lease* held_ = nullptr;
};

template <typename T>
std::shared_ptr<T> CompletionLeases::Take(std::shared_ptr<Lease> lease, const std::weak_ptr<T>& weak) noexcept {
  // Counted before the weak pointer is locked: an owner that found no lease
  // lets go, and a lease refused after that takes no reference at all, so
  // none that could be the last.
  if (!Enter(*lease)) {
    return nullptr;
  }
  std::shared_ptr<T> object = weak.lock();
  if (!object) {
    return nullptr;  // the lease ends with `lease`
  }
  T* const raw = object.get();
  lease->object = std::move(object);
  return std::shared_ptr<T>(std::move(lease), raw);
}

template <typename T>
std::shared_ptr<T> CompletionLeases::Lock(const std::weak_ptr<T>& weak) {
  return Take(std::make_shared<Lease>(), weak);
}

template <typename T>
std::shared_ptr<T> CompletionLeases::Lock(Reserved& reserved, const std::weak_ptr<T>& weak) noexcept {
  std::shared_ptr<Lease> lease = std::move(reserved.lease_);
  reserved.lease_.reset();
  if (!lease) {
    return nullptr;
  }
  return Take(std::move(lease), weak);
}

}  // namespace tesk::quellan::datastore
