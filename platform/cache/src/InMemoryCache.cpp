/*
 * Keeps values in an LRU container bounded by a capacity and drops them once their time is over.
 * Beside the container, expiry_index_ lists keys by the second they expire in, so expired entries
 * are found without scanning the rest. Both must change together: the private helpers pair the two
 * updates, and the container's callback removes the listing of an entry it reports. The public
 * methods take mutex_, and the helpers rely on it being held.
 */
#include "platform/cache/InMemoryCache.h"

#include <chrono>
#include <utility>

namespace tesk::cache::port {

// Whole seconds of the system clock, so times to live count in seconds and a change of the system
// time shifts when entries expire.
std::int64_t InMemoryCache::DefaultTimeProvider::operator()() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The callback captures `this`, so the cache has to stay at the address it was constructed at.
InMemoryCache::InMemoryCache(std::uint64_t capacity, CostFunction cost, TimeProvider time_provider)
    : lru_(capacity, std::move(cost),
           [this](const std::string& key, const Item& item) { RemoveListing(key, item.expiry); }),
      time_provider_(std::move(time_provider)) {}

bool InMemoryCache::Put(const std::string& key, const boost::any& value, std::int64_t expiry, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = Now();
  PurgeBefore(now);
  if (expiry <= 0) {
    // A refused value leaves an entry already stored under the key as it was.
    return false;
  }
  // A time to live so long that the sum leaves int64 never expires either.
  const std::int64_t absolute = (expiry == kNoExpiry || expiry > kNoExpiry - now) ? kNoExpiry : now + expiry;

  const auto present = lru_.Find(key);
  if (present != lru_.end()) {
    // The old listing goes before its expiry is overwritten. A key listed under 1060 and stored
    // again until 1090 would otherwise still be dropped by the purge for 1060.
    RemoveListing(key, present.value().expiry);
  }
  const auto [position, inserted] = lru_.InsertOrAssign(key, Item{absolute, value, size});
  // An end position means the container did not keep the item, so there is nothing to list.
  if (position != lru_.end()) {
    AddListing(key, absolute);
  }
  return inserted;
}

boost::any InMemoryCache::Get(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto position = lru_.Find(key);
  if (position == lru_.end()) {
    return {};
  }
  lru_.Promote(position);
  const std::int64_t expiry = position.value().expiry;
  if (expiry < Now()) {
    // The other keys listed under that second have expired as well, so they go along with this
    // one.
    DropSecond(expiry);
    return {};
  }
  return position.value().value;
}

// Unlike Get, this neither promotes the entry nor removes an expired one.
bool InMemoryCache::Contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto position = lru_.Find(key);
  return position != lru_.end() && position.value().expiry > Now();
}

bool InMemoryCache::Remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto position = lru_.Find(key);
  if (position == lru_.end()) {
    return false;
  }
  EraseWithListing(position);
  return true;
}

void InMemoryCache::RemoveKeysWithPrefix(const std::string& prefix, const KeepFilter& keep) {
  std::lock_guard lock(mutex_);
  // Only the prefix's own keys are visited, most recently used first.
  for (const Lru::iterator& position : lru_.WithPrefix(prefix)) {
    // An empty `keep` removes each key with the prefix. The filter runs with mutex_ held.
    if (!(keep && keep(position.key()))) {
      EraseWithListing(position);
    }
  }
}

void InMemoryCache::Clear() {
  std::lock_guard lock(mutex_);
  lru_.Clear();
  expiry_index_.clear();
}

std::int64_t InMemoryCache::Now() const {
  return time_provider_();
}

void InMemoryCache::PurgeBefore(std::int64_t now) {
  // Relies on the index being ordered by second: the loop stops at the first one not yet past.
  while (!expiry_index_.empty() && expiry_index_.begin()->first < now) {
    DropSecond(expiry_index_.begin()->first);
  }
}

void InMemoryCache::AddListing(const std::string& key, std::int64_t expiry) {
  // Entries that never expire stay out of the index, so a purge cannot reach them; RemoveListing
  // finds nothing for them and returns.
  if (expiry != kNoExpiry) {
    expiry_index_[expiry].insert(key);
  }
}

void InMemoryCache::RemoveListing(const std::string& key, std::int64_t expiry) {
  const auto second = expiry_index_.find(expiry);
  if (second == expiry_index_.end()) {
    return;
  }
  second->second.erase(key);
  if (second->second.empty()) {
    expiry_index_.erase(second);
  }
}

void InMemoryCache::DropSecond(std::int64_t second) {
  const auto listed = expiry_index_.find(second);
  if (listed == expiry_index_.end()) {
    return;
  }
  for (const std::string& key : listed->second) {
    lru_.Erase(lru_.Find(key));
  }
  // The list goes last because the loop above reads its keys.
  expiry_index_.erase(listed);
}

InMemoryCache::Lru::iterator InMemoryCache::EraseWithListing(Lru::iterator position) {
  // Must come before the erase, as the key and expiry are read through `position`.
  RemoveListing(position.key(), position.value().expiry);
  return lru_.Erase(position);
}

}  // namespace tesk::cache::port
