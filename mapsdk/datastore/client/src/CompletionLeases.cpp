#include "mapsdk/datastore/client/CompletionLeases.h"

namespace tesk::quellan::datastore {

CompletionLeases::Lease::~Lease() {
  // While other leases or the owner remain, this is not the last reference;
  // it is only after the owner let go from within this thread's completion.
  object.reset();
  if (leases) {
    leases->Leave(thread);
  }
}

bool CompletionLeases::Enter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return false;
  }
  ++held_[std::this_thread::get_id()];
  return true;
}

void CompletionLeases::Leave(std::thread::id thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = held_.find(thread);
  if (found != held_.end() && --found->second == 0) {
    held_.erase(found);
  }
  changed_.notify_all();
}

void CompletionLeases::CloseAndWait() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.wait(lock, [this, self] { return held_.empty() || (held_.size() == 1 && held_.begin()->first == self); });
}

}  // namespace tesk::quellan::datastore
