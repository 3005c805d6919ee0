#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace tesk::utils {

/// The default cost of an LruCache entry: 1, so the capacity counts entries.
template <typename Value>
struct CacheCost {
  std::uint64_t operator()(const Value& /*value*/) const { return 1; }
};

/// A least-recently-used container: an ordered map from key to value whose
/// entries are also linked in recency order, most recently used first. The
/// capacity bounds the summed costs of the entries; an insertion that pushes
/// the sum past it erases least recently used entries, calling the eviction
/// callback for each. Lookups cost one map search; promotion and eviction
/// only relink entries.
///
/// Positions walk the recency list: ++ moves towards the least recently used
/// end, -- towards the most recently used one, and both reach end() past the
/// last entry. A position stays valid until its entry is erased, so an owner
/// may erase the entry it stands on once it has taken the next position (or
/// use the position Erase returns). Not thread-safe.
template <typename Key, typename Value, typename Cost = CacheCost<Value>, typename Compare = std::less<Key>>
class LruCache {
  struct Node;
  /// The map's value type; declared here so Node can link to its own kind.
  using Element = std::pair<const Key, Node>;

  struct Node {
    explicit Node(Value v) : value(std::move(v)) {}
    Value value;
    std::uint64_t cost = 0;
    /// When the entry last became the most recent one: along the recency
    /// list the stamps fall, so they order any subset of the entries as the
    /// list does.
    std::uint64_t last_use = 0;
    Element* more_recent = nullptr;
    Element* less_recent = nullptr;
  };
  using Map = std::map<Key, Node, Compare>;

 public:
  using EvictionCallback = std::function<void(const Key&, const Value&)>;

  template <bool kConst>
  class Position {
   public:
    using ValueRef = std::conditional_t<kConst, const Value&, Value&>;

    Position() = default;
    /// A mutable position converts to a read-only one.
    template <bool kOther, typename = std::enable_if_t<kConst && !kOther>>
    Position(const Position<kOther>& other) : owner_(other.owner_), element_(other.element_) {}

    const Key& key() const { return element_->first; }
    ValueRef value() const { return element_->second.value; }

    /// Towards the least recently used end.
    Position& operator++() {
      element_ = element_->second.less_recent;
      return *this;
    }
    /// Towards the most recently used end; from end() to the least recent.
    Position& operator--() {
      element_ = element_ != nullptr ? element_->second.more_recent : owner_->least_recent_;
      return *this;
    }

    friend bool operator==(const Position& a, const Position& b) { return a.element_ == b.element_; }

   private:
    friend class LruCache;
    template <bool>
    friend class Position;
    Position(const LruCache* owner, Element* element) : owner_(owner), element_(element) {}

    const LruCache* owner_ = nullptr;
    Element* element_ = nullptr;
  };

  using iterator = Position<false>;
  using const_iterator = Position<true>;

  explicit LruCache(std::uint64_t capacity, Cost cost = Cost(), EvictionCallback on_evict = {})
      : capacity_(capacity), cost_(std::move(cost)), on_evict_(std::move(on_evict)) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  /// Map nodes keep their addresses when the map moves, so the links stay
  /// valid.
  LruCache(LruCache&& other) noexcept
      : map_(std::move(other.map_)),
        most_recent_(std::exchange(other.most_recent_, nullptr)),
        least_recent_(std::exchange(other.least_recent_, nullptr)),
        capacity_(other.capacity_),
        total_cost_(std::exchange(other.total_cost_, 0)),
        cost_(std::move(other.cost_)),
        on_evict_(std::move(other.on_evict_)),
        changes_(other.changes_),
        uses_(other.uses_) {
    other.map_.clear();
  }

  ~LruCache() = default;
  LruCache& operator=(LruCache&&) = delete;

  /// A new key becomes the most recently used entry, unless its cost alone
  /// exceeds the capacity: then nothing is stored and the answer is
  /// (end(), false). An existing key takes the new value and is promoted;
  /// the answer is (its position, false), or (end(), false) when the
  /// capacity rule then evicted the entry itself (it goes last, after every
  /// other entry). After either, least recently used entries are evicted
  /// while the summed costs exceed the capacity.
  std::pair<iterator, bool> InsertOrAssign(Key key, Value value) {
    const auto found = map_.find(key);
    if (found != map_.end()) {
      Element* element = &*found;
      Node& node = element->second;
      const std::uint64_t new_cost = cost_(value);
      total_cost_ = total_cost_ - node.cost + new_cost;
      node.cost = new_cost;
      node.value = std::move(value);
      Unlink(element);
      LinkFront(element);
      const bool survived = EvictOverCapacity(element);
      return {iterator(this, survived ? element : nullptr), false};
    }
    const std::uint64_t cost = cost_(value);
    if (cost > capacity_) {
      return {end(), false};
    }
    const auto inserted = map_.try_emplace(std::move(key), std::move(value)).first;
    ++changes_;
    Element* element = &*inserted;
    element->second.cost = cost;
    total_cost_ += cost;
    LinkFront(element);
    EvictOverCapacity(element);
    return {iterator(this, element), true};
  }

  /// Stores only when the key is absent: a new key becomes the most recently
  /// used entry, as InsertOrAssign adds it (an entry whose cost alone exceeds
  /// the capacity is not stored: (end(), false)). A present key keeps its
  /// value and is promoted; the answer is (its position, false).
  std::pair<iterator, bool> Insert(Key key, Value value) {
    const auto found = map_.find(key);
    if (found != map_.end()) {
      return {Promote(const_iterator(this, &*found)), false};
    }
    return InsertOrAssign(std::move(key), std::move(value));
  }

  /// The entry's position, or end(); the recency order does not change.
  iterator Find(const Key& key) {
    const auto found = map_.find(key);
    return iterator(this, found != map_.end() ? &*found : nullptr);
  }
  const_iterator Find(const Key& key) const {
    const auto found = map_.find(key);
    return const_iterator(this, found != map_.end() ? const_cast<Element*>(&*found) : nullptr);
  }

  /// The entry with the smallest key not less than `key`, or end(); the
  /// recency order does not change. With NextByKey it walks a key range,
  /// such as every key that begins with a prefix, without visiting the rest.
  iterator LowerBound(const Key& key) {
    const auto found = map_.lower_bound(key);
    return iterator(this, found != map_.end() ? &*found : nullptr);
  }

  /// The entry whose key follows the one at `position` in key order, or
  /// end().
  iterator NextByKey(const_iterator position) {
    if (position.element_ == nullptr) {
      return end();
    }
    auto found = map_.upper_bound(position.element_->first);
    return iterator(this, found != map_.end() ? &*found : nullptr);
  }

  /// The positions of the entries whose key begins with `prefix`, in the
  /// order a walk from begin() meets them (most recently used first). Only
  /// those entries are visited: one map search, then their key range, which
  /// is contiguous in the map's key order. Each position stays valid until
  /// its own entry is erased, so the caller may erase them in turn.
  std::vector<iterator> WithPrefix(const Key& prefix) {
    static_assert(std::is_same_v<Compare, std::less<Key>>, "a prefix range needs the plain key order");
    std::vector<iterator> found;
    for (auto it = map_.lower_bound(prefix); it != map_.end() && it->first.starts_with(prefix); ++it) {
      found.push_back(iterator(this, &*it));
    }
    std::sort(found.begin(), found.end(), [](const iterator& a, const iterator& b) {
      return a.element_->second.last_use > b.element_->second.last_use;
    });
    return found;
  }

  /// Makes the entry the most recently used one.
  iterator Promote(const_iterator position) {
    Element* element = position.element_;
    if (element != nullptr && element != most_recent_) {
      Unlink(element);
      LinkFront(element);
    }
    return iterator(this, element);
  }

  /// Removes the entry, calling the eviction callback first when `notify` is
  /// set. Answers the position of the next less recently used entry.
  iterator Erase(const_iterator position, bool notify = false) {
    Element* element = position.element_;
    if (element == nullptr) {
      return end();
    }
    Element* next = element->second.less_recent;
    Unlink(element);
    total_cost_ -= element->second.cost;
    if (notify && on_evict_) {
      on_evict_(element->first, element->second.value);
    }
    map_.erase(map_.find(element->first));
    ++changes_;
    return iterator(this, next);
  }

  /// Removes every entry without calling the eviction callback.
  void Clear() {
    map_.clear();
    ++changes_;
    most_recent_ = nullptr;
    least_recent_ = nullptr;
    total_cost_ = 0;
  }

  /// The number of entries.
  std::size_t Size() const { return map_.size(); }
  bool Empty() const { return map_.empty(); }
  /// The summed costs of the entries.
  std::uint64_t TotalCost() const { return total_cost_; }
  std::uint64_t Capacity() const { return capacity_; }
  /// Grows with every key added or removed (promotions and new values of
  /// present keys leave it): while it stays the same, a position that Find
  /// answered is still what Find would answer.
  std::uint64_t Changes() const { return changes_; }

  /// The most recently used entry; the walk towards the least recent starts
  /// here.
  iterator begin() { return iterator(this, most_recent_); }
  const_iterator begin() const { return const_iterator(this, most_recent_); }
  iterator end() { return iterator(this, nullptr); }
  const_iterator end() const { return const_iterator(this, nullptr); }
  /// The least recently used entry (the tail), or end() when empty.
  iterator LeastRecent() { return iterator(this, least_recent_); }
  const_iterator LeastRecent() const { return const_iterator(this, least_recent_); }

 private:
  void LinkFront(Element* element) {
    Node& node = element->second;
    node.more_recent = nullptr;
    node.less_recent = most_recent_;
    node.last_use = ++uses_;
    if (most_recent_ != nullptr) {
      most_recent_->second.more_recent = element;
    }
    most_recent_ = element;
    if (least_recent_ == nullptr) {
      least_recent_ = element;
    }
  }

  void Unlink(Element* element) {
    Node& node = element->second;
    if (node.more_recent != nullptr) {
      node.more_recent->second.less_recent = node.less_recent;
    } else {
      most_recent_ = node.less_recent;
    }
    if (node.less_recent != nullptr) {
      node.less_recent->second.more_recent = node.more_recent;
    } else {
      least_recent_ = node.more_recent;
    }
    node.more_recent = nullptr;
    node.less_recent = nullptr;
  }

  /// Evicts from the tail while over capacity; false when `watched` was
  /// among the evicted.
  bool EvictOverCapacity(const Element* watched) {
    bool survived = true;
    while (total_cost_ > capacity_ && least_recent_ != nullptr) {
      if (least_recent_ == watched) {
        survived = false;
      }
      Erase(const_iterator(this, least_recent_), true);
    }
    return survived;
  }

  Map map_;
  Element* most_recent_ = nullptr;
  Element* least_recent_ = nullptr;
  std::uint64_t capacity_;
  std::uint64_t total_cost_ = 0;
  Cost cost_;
  EvictionCallback on_evict_;
  std::uint64_t changes_ = 0;
  /// The last stamp LinkFront gave.
  std::uint64_t uses_ = 0;
};

}  // namespace tesk::utils
