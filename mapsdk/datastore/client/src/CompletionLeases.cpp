/*
 * Tracks running completions in a linked list of leases, so that an owner can wait for them.
 * Reserve allocates the lease beforehand, Enter links it without allocating, and its destructor
 * unlinks it through Leave.
 */
#include "mapsdk/datastore/client/CompletionLeases.h"

namespace tesk::quellan::datastore {

CompletionLeases::Lease::~Lease() {
  // While other leases or the owner remain, this is not the last reference;
  // it is only after the owner let go from within this thread's completion.
  object.reset();
  // A lease refused by Enter was never linked, so Leave must not touch its neighbours.
  if (counted) {
    leases->Leave(*this);
  }
}

CompletionLeases::Reserved CompletionLeases::Reserve() {
  Reserved reserved;
  reserved.lease_ = std::make_shared<Lease>();
  return reserved;
}

bool CompletionLeases::Enter(Lease& lease) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return false;
  }
  // The lease shares ownership of the list, so Leave still finds it after the owner is gone.
  lease.leases = shared_from_this();
  lease.thread = std::this_thread::get_id();
  lease.counted = true;
  lease.previous = nullptr;
  lease.next = held_;
  if (held_ != nullptr) {
    held_->previous = &lease;
  }
  held_ = &lease;
  return true;
}

void CompletionLeases::Leave(Lease& lease) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lease.previous != nullptr) {
    lease.previous->next = lease.next;
  } else {
    held_ = lease.next;
  }
  if (lease.next != nullptr) {
    lease.next->previous = lease.previous;
  }
  changed_.notify_all();
}

bool CompletionLeases::OnlyHeldBy(std::thread::id thread) const noexcept {
  for (const Lease* lease = held_; lease != nullptr; lease = lease->next) {
    if (lease->thread != thread) {
      return false;
    }
  }
  return true;
}

void CompletionLeases::CloseAndWait() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  // Leases of the calling thread do not count: waiting for them inside its own completion would
  // never end.
  changed_.wait(lock, [this, self] { return OnlyHeldBy(self); });
}

}  // namespace tesk::quellan::datastore
