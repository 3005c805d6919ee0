#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/ColumnMemory.h"
#include "mapsdk/packed/ParentList.h"
#include "mapsdk/packed/ParentMapping.h"
#include "mapsdk/packed/ValueReader.h"

// What the column decoders generated for every packed schema message share, so
// that each of them holds only its own field list.
namespace mervane::internal {

/// Decodes one level of a single message, as its ReadFieldsIntoParents does.
using LevelDecoder = bool (*)(AggregatedMessageReader& reader, google::protobuf::Message& message);

/// Decodes the top level of `size` bytes at `data` into `message` with
/// `decode`. False on any failure, a failed allocation included: no exception
/// leaves a decode.
bool ParseColumnarLevel(google::protobuf::Message& message, const char* data, int size, LevelDecoder decode);

/// The mapping of the current column when it spans the decoder's `n` parents,
/// else null (the decode then fails). A mapping that the reader has read has
/// passed the element budget, so its counts may size what the decoder makes.
const ParentMapping* ColumnMapping(const AggregatedMessageReader& reader, int32_t n);

/// ColumnMapping, then the value reader of the current scalar column; null
/// when either fails.
template <typename T>
const ParentMapping* OpenValueColumn(AggregatedMessageReader& reader, int32_t n,
                                     std::unique_ptr<ValueReader<T>>* values);

/// How many values of type T a decoder reads from a column at a time.
template <typename T>
inline constexpr int kValueBatch = sizeof(T) <= sizeof(uint64_t) ? 256 : 32;

/// Reads the values of a scalar column and hands each to `store(parent,
/// value)` for the parent the mapping gives it to, in column order; false when
/// a value cannot be read. The values come from the reader in batches, never
/// more than the mapping's total. Kept out of line, so that its batch lives on
/// the stack only while it runs and not in the frames of nested levels.
template <typename T, typename Parent, typename Store>
[[gnu::noinline]] bool StoreValues(ValueReader<T>& values, const ParentMapping& mapping, ParentList<Parent>& parents,
                                   Store store) {
  constexpr int kBatch = kValueBatch<T>;
  const int32_t n = parents.size();
  T batch[kBatch];
  const int32_t* counts = mapping.Counts();
  if (counts == nullptr) {
    for (int32_t first = 0; first < n; first += kBatch) {
      const int size = static_cast<int>(std::min<int32_t>(kBatch, n - first));
      if (!values.Read(batch, size)) {
        return false;
      }
      for (int j = 0; j < size; ++j) {
        store(parents.Get(first + j), batch[j]);
      }
    }
    return true;
  }
  int64_t left = mapping.TotalChildren();
  int size = 0;
  int used = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t c = counts[i]; c > 0; --c) {
      if (used == size) {
        size = static_cast<int>(std::min<int64_t>(kBatch, left));
        left -= size;
        used = 0;
        if (size == 0 || !values.Read(batch, size)) {
          return false;
        }
      }
      store(parents.Get(i), batch[used++]);
    }
  }
  return true;
}

/// Whether the `size` bytes at `bytes` are all zero.
bool AllZeroBytes(const void* bytes, std::size_t size);

/// The values of one numeric column of a level, read whole when the column
/// comes up and stored into the parents after the level's last column, with
/// the level's other such columns, a few parents at a time: each parent is
/// then visited once for all of them rather than once per column. Only for
/// columns whose order among the level's columns changes nothing: fields in
/// no oneof, and no closed enums (their unknown numbers keep column order).
template <typename T>
class DeferredColumn {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  DeferredColumn() = default;
  DeferredColumn(const DeferredColumn&) = delete;
  DeferredColumn& operator=(const DeferredColumn&) = delete;
  ~DeferredColumn() { ReleaseColumnMemory(values_, capacity_); }

  /// Reads all values of the column that `mapping` spreads over the parents;
  /// false when one cannot be read, and the column then stores nothing. A
  /// column that one run fills whole is kept as its value, and spelled out
  /// only if it is stored.
  bool Read(ValueReader<T>& values, const ParentMapping& mapping) {
    const int32_t total = mapping.TotalChildren();
    total_ = total;
    const typename ValueReader<T>::Repeated repeated =
        total > 0 ? values.ReadRepeated(&repeated_value_, total) : ValueReader<T>::Repeated::kUnknown;
    if (repeated == ValueReader<T>::Repeated::kFailed) {
      return false;
    }
    if (repeated == ValueReader<T>::Repeated::kRead) {
      repeated_ = true;
    } else {
      values_ = static_cast<T*>(AcquireColumnMemory(sizeof(T) * static_cast<std::size_t>(total), &capacity_));
      if (!values.Read(values_, total)) {
        ReleaseColumnMemory(values_, capacity_);
        values_ = nullptr;
        return false;
      }
    }
    const int32_t* counts = mapping.Counts();
    if (counts != nullptr) {
      const int32_t n = mapping.NumParents();
      first_.resize(static_cast<std::size_t>(n) + 1);
      int32_t first = 0;
      for (int32_t i = 0; i < n; ++i) {
        first_[static_cast<std::size_t>(i)] = first;
        first += counts[i];
      }
      first_[static_cast<std::size_t>(n)] = first;
    }
    return true;
  }

  /// Drops the values when every one of them is all zero bits, the default
  /// of a field. For fields without presence in messages the level made
  /// itself: storing the default there changes nothing.
  void DropIfAllZero() {
    if (repeated_) {
      repeated_ = !AllZeroBytes(&repeated_value_, sizeof(T));
      return;
    }
    if (values_ == nullptr || !AllZeroBytes(values_, sizeof(T) * static_cast<std::size_t>(total_))) {
      return;
    }
    ReleaseColumnMemory(values_, capacity_);
    values_ = nullptr;
  }

  /// Whether the column gives each parent exactly one value, or has nothing
  /// to store: Values() then holds parent i's value at index i.
  bool OnePerParent() const { return (values_ == nullptr && !repeated_) || first_.empty(); }

  /// The values read, one per parent where OnePerParent(); null when there
  /// is nothing to store (no column, a failed read, or dropped defaults).
  const T* Values() { return Spelled(); }

  /// Hands the last value that parent `i` got, if any, to `store(parent,
  /// value)`, for the parents from `first` to before `last`.
  template <typename Parent, typename Store>
  void StoreEach(Parent* const* parents, int32_t first, int32_t last, Store store) {
    const T* values = Spelled();
    if (values == nullptr) {
      return;
    }
    if (first_.empty()) {
      for (int32_t i = first; i < last; ++i) {
        store(*parents[i], values[i]);
      }
      return;
    }
    // A parent given more than one value keeps the last, as a set per value
    // would leave it.
    for (int32_t i = first; i < last; ++i) {
      const int32_t end = first_[static_cast<std::size_t>(i) + 1];
      if (end > first_[static_cast<std::size_t>(i)]) {
        store(*parents[i], values[end - 1]);
      }
    }
  }

  /// Appends the values of parents `first` to before `last` to the repeated
  /// field that `field_of(parent)` gives. Stored is T, or int for an open
  /// enum read as uint32_t.
  template <typename Stored, typename Parent, typename FieldOf>
  void AppendEach(Parent* const* parents, int32_t first, int32_t last, FieldOf field_of) {
    static_assert(sizeof(T) == sizeof(Stored) && std::is_integral_v<T> == std::is_integral_v<Stored>);
    const T* values = Spelled();
    if (values == nullptr) {
      return;
    }
    if (first_.empty()) {
      for (int32_t i = first; i < last; ++i) {
        field_of(*parents[i])->Add(static_cast<Stored>(values[i]));
      }
      return;
    }
    for (int32_t i = first; i < last; ++i) {
      const int32_t begin = first_[static_cast<std::size_t>(i)];
      const int32_t count = first_[static_cast<std::size_t>(i) + 1] - begin;
      if (count == 0) {
        continue;
      }
      google::protobuf::RepeatedField<Stored>* field = field_of(*parents[i]);
      if (count == 1) {
        // The common single value: Add grows the field as Reserve would,
        // without a copy call for four bytes.
        field->Add(static_cast<Stored>(values[begin]));
        continue;
      }
      const int old_size = field->size();
      field->Reserve(old_size + count);
      std::memcpy(field->AddNAlreadyReserved(count), values + begin, sizeof(T) * static_cast<std::size_t>(count));
    }
  }

 private:
  // The values, a run's value written out for each first.
  const T* Spelled() {
    if (repeated_) {
      repeated_ = false;
      values_ = static_cast<T*>(AcquireColumnMemory(sizeof(T) * static_cast<std::size_t>(total_), &capacity_));
      std::fill_n(values_, total_, repeated_value_);
    }
    return values_;
  }

  T* values_ = nullptr;
  // Whether every value is repeated_value_, not yet written out to values_.
  bool repeated_ = false;
  T repeated_value_{};
  int32_t total_ = 0;
  std::size_t capacity_ = 0;
  // Where each parent's values start, and the total last; empty when every
  // parent has exactly one.
  std::vector<int32_t> first_;
};

/// How many parents the stores of a level's DeferredColumn handle at a time:
/// few enough that their messages stay in the cache from one column to the
/// next.
inline constexpr int32_t kStoreChunk = 64;

/// How far ahead of the parent at hand the children's makers ask for parents.
inline constexpr int32_t kParentLookahead = 8;

/// Asks for the cache lines of `message`, to be written soon.
template <typename Message>
inline void PrefetchMessage(const Message* message) {
  const char* bytes = reinterpret_cast<const char*>(message);
  for (std::size_t offset = 0; offset < sizeof(Message); offset += 64) {
    __builtin_prefetch(bytes + offset, 1);
  }
}

/// Asks for the cache lines where the messages made a few after `message`
/// will likely lie: an arena places the messages a level makes one after the
/// other, so their memory is asked for while this one is filled. A hint only:
/// the addresses are worked out as numbers, since they may lie past the
/// arena's block, and nothing is read or written through them.
template <typename Message>
inline void PrefetchFollowing(const Message* message) {
  constexpr std::uintptr_t kAhead = 3;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(message) + kAhead * sizeof(Message);
  for (std::uintptr_t offset = 0; offset < sizeof(Message); offset += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(start + offset), 1);
  }
}

/// How many parents ahead a one-pass store asks for its columns' values, and
/// how often: once per this many parents, a cache line of four-byte values.
inline constexpr int32_t kValueLookahead = 256;
inline constexpr int32_t kValuePrefetchEvery = 16;

/// Asks for the values of parents kValueLookahead ahead of parent `i` in a
/// column of one value per parent, when the column has values and that far.
/// The columns are read whole before the level's stores, so a large level's
/// values have left the cache by the time they are stored.
template <typename T>
inline void PrefetchValues(const T* values, int32_t i, int32_t n) {
  if (values != nullptr && i + kValueLookahead < n) {
    __builtin_prefetch(values + i + kValueLookahead);
  }
}

/// Lists the children that a message column gives each parent, made by
/// `add(parent)` once for each, in column order: the parents of the nested
/// level.
template <typename Child, typename Parent, typename Add>
void AddChildren(const ParentMapping& mapping, ParentList<Parent>& parents, std::vector<Child*>* children, Add add) {
  children->resize(static_cast<std::size_t>(mapping.TotalChildren()));
  Child** out = children->data();
  const int32_t* counts = mapping.Counts();
  const int32_t n = parents.size();
  for (int32_t i = 0; i < n; ++i) {
    // Parents with children are often few and far apart, each a cache miss
    // of its own: ask for those a little ahead.
    if (counts != nullptr && i + kParentLookahead < n && counts[i + kParentLookahead] > 0) {
      PrefetchMessage(&parents.Get(i + kParentLookahead));
    }
    const int32_t count = counts != nullptr ? counts[i] : 1;
    if (count == 0) {
      continue;
    }
    Parent& parent = parents.Get(i);
    for (int32_t c = count; c > 0; --c) {
      *out++ = add(parent);
    }
  }
}

/// The children that a repeated message column gives the parents, in column
/// order: the parents of the nested level. Where the parents allocate on one
/// arena, the children are made later, as the nested level needs them, and
/// AttachChildren hands them to their parents; elsewhere they are added to
/// `field_of(parent)` here.
template <typename Child, typename Parent, typename FieldOf>
ParentList<Child> ChildrenOf(const ParentMapping& mapping, ParentList<Parent>& parents, FieldOf field_of) {
  if (parents.OnOneArena()) {
    return ParentList<Child>(mapping.TotalChildren(), parents.arena());
  }
  std::vector<Child*> children;
  AddChildren(mapping, parents, &children, [&field_of](Parent& parent) { return field_of(parent)->Add(); });
  return ParentList<Child>(std::move(children));
}

/// Adds the children of ChildrenOf to `field_of(parent)`, in column order, those
/// not made yet made now; does nothing where ChildrenOf added them. Runs also
/// when the nested level failed, so that every child listed ends up in its
/// parent, as when children are made before their level is read.
template <typename Child, typename Parent, typename FieldOf>
void AttachChildren(const ParentMapping& mapping, ParentList<Parent>& parents, ParentList<Child>& children,
                    FieldOf field_of) {
  if (!parents.OnOneArena()) {
    return;
  }
  const int32_t* counts = mapping.Counts();
  const int32_t n = parents.size();
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t count = counts != nullptr ? counts[i] : 1;
    if (count == 0) {
      continue;
    }
    Child* const* made = children.Made(next, next + count);
    google::protobuf::RepeatedPtrField<Child>* field = field_of(parents.Get(i));
    field->Reserve(field->size() + count);
    // The child was made on the arena the field allocates on.
    for (int32_t c = 0; c < count; ++c) {
      field->UnsafeArenaAddAllocated(made[next + c]);
    }
    next += count;
    children.HandedOverTo(next);
  }
}

/// The same for a singular message field: one child per parent that has any,
/// made by `get(parent)` once, and listed as often as the column gives that
/// parent a set of values.
template <typename Child, typename Parent, typename Get>
ParentList<Child> SetChildren(const ParentMapping& mapping, ParentList<Parent>& parents, Get get) {
  std::vector<Child*> children(static_cast<std::size_t>(mapping.TotalChildren()));
  Child** out = children.data();
  const int32_t* counts = mapping.Counts();
  const int32_t n = parents.size();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t count = counts != nullptr ? counts[i] : 1;
    if (count > 0) {
      out = std::fill_n(out, count, get(parents.Get(i)));
    }
  }
  return ParentList<Child>(std::move(children));
}

/// Keeps a number that a closed enum does not declare among the message's
/// unknown fields, as reflection does.
void KeepUnknownEnumValue(google::protobuf::Message& message, int field_number, uint32_t value);

extern template const ParentMapping* OpenValueColumn<uint32_t>(AggregatedMessageReader&, int32_t,
                                                               std::unique_ptr<ValueReader<uint32_t>>*);
extern template const ParentMapping* OpenValueColumn<int32_t>(AggregatedMessageReader&, int32_t,
                                                              std::unique_ptr<ValueReader<int32_t>>*);
extern template const ParentMapping* OpenValueColumn<uint64_t>(AggregatedMessageReader&, int32_t,
                                                               std::unique_ptr<ValueReader<uint64_t>>*);
extern template const ParentMapping* OpenValueColumn<int64_t>(AggregatedMessageReader&, int32_t,
                                                              std::unique_ptr<ValueReader<int64_t>>*);
extern template const ParentMapping* OpenValueColumn<float>(AggregatedMessageReader&, int32_t,
                                                            std::unique_ptr<ValueReader<float>>*);
extern template const ParentMapping* OpenValueColumn<double>(AggregatedMessageReader&, int32_t,
                                                             std::unique_ptr<ValueReader<double>>*);
extern template const ParentMapping* OpenValueColumn<bool>(AggregatedMessageReader&, int32_t,
                                                           std::unique_ptr<ValueReader<bool>>*);
extern template const ParentMapping* OpenValueColumn<std::string>(AggregatedMessageReader&, int32_t,
                                                                  std::unique_ptr<ValueReader<std::string>>*);

}  // namespace mervane::internal
