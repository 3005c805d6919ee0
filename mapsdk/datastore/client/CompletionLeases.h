#pragma once

#include <condition_variable>
#include <map>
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
/// Any thread. A lease holder must not wait for its object's owner to let
/// go, and the owner must not hold a lock that a lease holder needs.
class CompletionLeases : public std::enable_shared_from_this<CompletionLeases> {
 public:
  /// A strong reference to the object of `weak` that also holds a lease, or
  /// nothing.
  template <typename T>
  std::shared_ptr<T> Lock(const std::weak_ptr<T>& weak);

  /// Refuses every later lease and waits for those of other threads to end.
  void CloseAndWait();

 private:
  /// Keeps the object and the lease together; gives the object up first,
  /// then the lease (when it was counted).
  struct Lease {
    ~Lease();
    std::shared_ptr<void> object;
    std::shared_ptr<CompletionLeases> leases;
    std::thread::id thread;
  };

  /// Counts a lease of the calling thread; false once closed.
  bool Enter();
  void Leave(std::thread::id thread);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::map<std::thread::id, std::size_t> held_;
};

template <typename T>
std::shared_ptr<T> CompletionLeases::Lock(const std::weak_ptr<T>& weak) {
  auto lease = std::make_shared<Lease>();
  // Counted before the weak pointer is locked: an owner that found no lease
  // lets go, and a lease refused after that takes no reference at all, so
  // none that could be the last.
  if (!Enter()) {
    return nullptr;
  }
  lease->leases = shared_from_this();
  lease->thread = std::this_thread::get_id();
  std::shared_ptr<T> object = weak.lock();
  if (!object) {
    return nullptr;  // the lease ends with `lease`
  }
  T* const raw = object.get();
  lease->object = std::move(object);
  return std::shared_ptr<T>(std::move(lease), raw);
}

}  // namespace tesk::quellan::datastore
