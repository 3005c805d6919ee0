#pragma once

#include <google/protobuf/arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapsdk/packed/ColumnMemory.h"

// The parents of one level of a generated column decoder: the messages that
// the level's columns store into.
//
// A list is either of messages that exist already (the top message, the
// children of a singular message column) or of the children of a repeated
// message column still to be made. Those are made only when the nested level
// first needs them, most in the pass that stores the level's numeric values:
// a message is then made and filled while it is in the cache, instead of
// being made with all others of its level before any value is read. The
// column that lists them hands them to their parents, in order, once the
// nested level is read (ChildrenOf and AttachChildren in
// ColumnDecoderSupport.h).
//
// Children are made ahead of their parents' fields only where every parent of
// the list allocates on one known arena (or none): a child made there is then
// exactly what the parent's field would have made. A list owns the children
// it made until they are handed over; a list on no arena deletes those it
// never handed over (a decode that unwinds). Not for use by several threads.
namespace mervane::internal {

template <typename T>
class ParentList {
 public:
  /// Messages that exist already. Their children are made ahead only once
  /// SetArena says where every one of them allocates.
  explicit ParentList(const std::vector<T*>& items) : ParentList(static_cast<int32_t>(items.size())) {
    std::copy(items.begin(), items.end(), items_);
  }

  /// `count` children still to make, on `arena` (null: on the heap).
  ParentList(int32_t count, google::protobuf::Arena* arena) : ParentList(count) {
    std::fill_n(items_, size_, nullptr);
    arena_ = arena;
    one_arena_ = true;
    makes_ = true;
  }

  ParentList(const ParentList&) = delete;
  ParentList& operator=(const ParentList&) = delete;
  ParentList(ParentList&& other) noexcept
      : items_(other.items_),
        size_(other.size_),
        capacity_(other.capacity_),
        arena_(other.arena_),
        one_arena_(other.one_arena_),
        makes_(other.makes_),
        handed_over_(other.handed_over_) {
    other.items_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
    other.makes_ = false;
  }
  ParentList& operator=(ParentList&&) = delete;

  ~ParentList() {
    if (makes_ && arena_ == nullptr) {
      for (int32_t i = handed_over_; i < size_; ++i) {
        delete items_[i];
      }
    }
    ReleaseColumnMemory(items_, capacity_);
  }

  int32_t size() const { return size_; }

  /// Says that every message of the list allocates on `arena`.
  void SetArena(google::protobuf::Arena* arena) {
    arena_ = arena;
    one_arena_ = true;
  }
  /// Whether every message of the list allocates on arena(): their children
  /// may then be made ahead.
  bool OnOneArena() const { return one_arena_; }
  google::protobuf::Arena* arena() const { return arena_; }

  /// Whether the list made every one of its messages itself: until the
  /// level's stores, their numeric fields hold their defaults.
  bool MakesItsMessages() const { return makes_; }

  /// Message `i`, made now if it was not yet.
  T& Get(int32_t i) {
    T* item = items_[i];
    return item != nullptr ? *item : Make(i);
  }

  /// The list's messages, each from `first` to before `last` made now if it
  /// was not yet.
  T* const* Made(int32_t first, int32_t last) {
    if (makes_) {
      for (int32_t i = first; i < last; ++i) {
        if (items_[i] == nullptr) {
          Make(i);
        }
      }
    }
    return items_;
  }

  /// Messages before `end` belong to their parents now.
  void HandedOverTo(int32_t end) { handed_over_ = end; }

 private:
  // The list's memory, from the decoders' per-thread blocks: a large level's
  // list then takes no fresh pages.
  explicit ParentList(int32_t count) : size_(count) {
    items_ = static_cast<T**>(AcquireColumnMemory(sizeof(T*) * static_cast<std::size_t>(count), &capacity_));
  }

  T& Make(int32_t i) {
    T* item = google::protobuf::Arena::CreateMessage<T>(arena_);
    items_[i] = item;
    return *item;
  }

  T** items_ = nullptr;
  int32_t size_ = 0;
  std::size_t capacity_ = 0;
  google::protobuf::Arena* arena_ = nullptr;
  bool one_arena_ = false;
  // Whether the list makes (and until handed over owns) its messages.
  bool makes_ = false;
  int32_t handed_over_ = 0;
};

}  // namespace mervane::internal
