#include "tests/support/MemoryKeyValueCache.h"

#include <chrono>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace tesk::test {
namespace {

using client::ApiError;
using client::ApiNoResult;
using client::ErrorCode;

std::int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.starts_with(prefix); }

}  // namespace

MemoryKeyValueCache::MemoryKeyValueCache(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {}

std::int64_t MemoryKeyValueCache::Now() const { return clock_(); }

bool MemoryKeyValueCache::IsProtectedLocked(const std::string& key) const {
  // Entries that could be prefixes of the key sort at or before it.
  for (auto it = protected_.begin(); it != protected_.end() && *it <= key; ++it) {
    if (StartsWith(key, *it)) {
      return true;
    }
  }
  return false;
}

const MemoryKeyValueCache::Item* MemoryKeyValueCache::FindLocked(const std::string& key) {
  auto it = items_.find(key);
  if (it == items_.end()) {
    return nullptr;
  }
  if (it->second.absolute_expiry < Now() && !IsProtectedLocked(key)) {
    items_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void MemoryKeyValueCache::StoreLocked(const std::string& key, Item item, std::int64_t expiry) {
  item.requested_expiry = expiry;
  if (expiry == kDefaultExpiry) {
    item.absolute_expiry = kDefaultExpiry;
  } else {
    const std::int64_t now = Now();
    // Saturate: a huge time to live means never, a huge negative one the past.
    if (expiry > 0 && now > std::numeric_limits<std::int64_t>::max() - expiry) {
      item.absolute_expiry = kDefaultExpiry;
    } else if (expiry < 0 && now < std::numeric_limits<std::int64_t>::min() - expiry) {
      item.absolute_expiry = std::numeric_limits<std::int64_t>::min();
    } else {
      item.absolute_expiry = now + expiry;
    }
  }
  items_[key] = std::move(item);
}

bool MemoryKeyValueCache::Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) {
  return Write(key, value, expiry).IsSuccessful();
}

bool MemoryKeyValueCache::Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
                              std::int64_t expiry) {
  if (!encoder) {
    return false;
  }
  const std::string text = encoder();
  Item item;
  item.bytes = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  item.value = value;
  std::lock_guard<std::mutex> lock(mutex_);
  StoreLocked(key, std::move(item), expiry);
  return true;
}

cache::SharedBytes MemoryKeyValueCache::Get(const std::string& key) {
  ReadResponse response = Read(key);
  return response.IsSuccessful() ? response.MoveResult() : nullptr;
}

boost::any MemoryKeyValueCache::Get(const std::string& key, const cache::ValueDecoder& decoder) {
  cache::SharedBytes bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Item* item = FindLocked(key);
    if (item == nullptr) {
      return {};
    }
    if (!item->value.empty()) {
      return item->value;
    }
    bytes = item->bytes;
  }
  // The decoder runs outside the lock, so it may call back into the cache.
  if (!decoder || !bytes) {
    return {};
  }
  return decoder(std::string(bytes->begin(), bytes->end()));
}

bool MemoryKeyValueCache::Remove(const std::string& key) { return Delete(key).IsSuccessful(); }

bool MemoryKeyValueCache::RemoveKeysWithPrefix(const std::string& prefix) {
  return DeleteByPrefix(prefix).IsSuccessful();
}

bool MemoryKeyValueCache::Contains(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(key);
  return it != items_.end() && (it->second.absolute_expiry >= Now() || IsProtectedLocked(key));
}

bool MemoryKeyValueCache::Protect(const cache::KeyList& keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool added = false;
  for (const std::string& key : keys) {
    if (!IsProtectedLocked(key)) {
      protected_.insert(key);
      added = true;
    }
  }
  return added;
}

bool MemoryKeyValueCache::Release(const cache::KeyList& keys) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool removed = false;
  for (const std::string& key : keys) {
    // Releasing a prefix also releases the entries below it.
    for (auto it = protected_.lower_bound(key); it != protected_.end() && StartsWith(*it, key);) {
      it = protected_.erase(it);
      removed = true;
    }
  }
  return removed;
}

bool MemoryKeyValueCache::IsProtected(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsProtectedLocked(key);
}

void MemoryKeyValueCache::Promote(const std::string& key) {
  // Nothing is ever evicted, so there is no order to change.
  static_cast<void>(key);
}

MemoryKeyValueCache::ReadResponse MemoryKeyValueCache::Read(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = FindLocked(key);
  if (item == nullptr) {
    return ApiError(ErrorCode::kNotFound, "Resource not found");
  }
  return item->bytes;
}

MemoryKeyValueCache::OperationOutcome MemoryKeyValueCache::Write(const std::string& key,
                                                                 const cache::SharedBytes& value,
                                                                 std::int64_t expiry) {
  if (!value) {
    return ApiError(ErrorCode::kInvalidArgument, "Invalid argument");
  }
  Item item;
  item.bytes = value;
  std::lock_guard<std::mutex> lock(mutex_);
  StoreLocked(key, std::move(item), expiry);
  return ApiNoResult{};
}

MemoryKeyValueCache::OperationOutcome MemoryKeyValueCache::Delete(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (IsProtectedLocked(key)) {
    return ApiError(ErrorCode::kPreconditionFailed, "Precondition failed");
  }
  items_.erase(key);
  return ApiNoResult{};
}

MemoryKeyValueCache::OperationOutcome MemoryKeyValueCache::DeleteByPrefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = items_.lower_bound(prefix); it != items_.end() && StartsWith(it->first, prefix);) {
    it = IsProtectedLocked(it->first) ? std::next(it) : items_.erase(it);
  }
  return ApiNoResult{};
}

std::optional<std::int64_t> MemoryKeyValueCache::GetRequestedExpiry(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(key);
  if (it == items_.end()) {
    return std::nullopt;
  }
  return it->second.requested_expiry;
}

std::set<std::string> MemoryKeyValueCache::Keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> keys;
  for (const auto& entry : items_) {
    keys.insert(entry.first);
  }
  return keys;
}

}  // namespace tesk::test
