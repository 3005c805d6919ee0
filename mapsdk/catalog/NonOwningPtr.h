#pragma once

namespace tesk::quellan::datastore {

/// A copyable holder of a plain pointer to an object that someone else owns,
/// such as a catalog kept by the cache helper or the catalog manager. It owns
/// nothing and frees nothing: the owner must keep the object alive while any
/// holder is used, and a holder of an object that its owner has destroyed must
/// not be dereferenced. Empty when the pointer is null. Not thread-safe as an
/// object; copies may be used on different threads.
template <typename T>
class NonOwningPtr {
 public:
  NonOwningPtr() = default;
  explicit NonOwningPtr(T* pointer) : pointer_(pointer) {}
  virtual ~NonOwningPtr() = default;

  NonOwningPtr(const NonOwningPtr&) = default;
  NonOwningPtr& operator=(const NonOwningPtr&) = default;
  NonOwningPtr(NonOwningPtr&&) = default;
  NonOwningPtr& operator=(NonOwningPtr&&) = default;

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  /// Empties the holder; the object is left alone.
  void Reset() { pointer_ = nullptr; }

 private:
  T* pointer_ = nullptr;
};

}  // namespace tesk::quellan::datastore
