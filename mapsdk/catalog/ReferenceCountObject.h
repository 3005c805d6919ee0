#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace tesk::quellan::datastore {

/// A reference count that the owner of a shared object (the catalog manager
/// for its catalogs) keeps inside the object: it starts at 1, the owner adds
/// and removes references, and drops the object when the count reaches 0.
/// The object itself never reads or changes it. Thread-safe.
class ReferenceCountObject {
 public:
  virtual ~ReferenceCountObject() = default;

  /// The new count.
  std::int64_t AddReference() {
    std::unique_lock<std::shared_mutex> lock(reference_mutex_);
    return ++reference_count_;
  }

  /// The new count.
  std::int64_t RemoveReference() {
    std::unique_lock<std::shared_mutex> lock(reference_mutex_);
    return --reference_count_;
  }

  std::int64_t GetReferenceCount() const {
    std::shared_lock<std::shared_mutex> lock(reference_mutex_);
    return reference_count_;
  }

 private:
  mutable std::shared_mutex reference_mutex_;
  std::int64_t reference_count_ = 1;
};

}  // namespace tesk::quellan::datastore
