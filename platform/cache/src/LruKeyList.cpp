/*
 * Keeps cache entries by key in an order of use and turns that order into text and back. Lookups
 * leave the order alone; promoting a key is a separate step. Serialize writes keys from the front
 * of the list, and RestoreOrder promotes them from the last record to the first, so the entries
 * must be in the list already.
 */
#include "platform/cache/LruKeyList.h"

#include <cstring>
#include <string_view>

namespace tesk::cache {
namespace {

constexpr std::string_view kLruKeyListLogTag = "LRU1";

}  // namespace

bool LruKeyList::Insert(const std::string& key, std::uint32_t size, std::int64_t expiry) {
  return InsertOrAssign(key, LruEntry{size, expiry}).second;
}

std::optional<LruEntry> LruKeyList::Find(const std::string& key) const {
  const auto position = Base::Find(key);
  if (position == end()) {
    return std::nullopt;
  }
  return position.value();
}

LruKeyList::Lookup LruKeyList::Locate(const std::string& key) const {
  Lookup lookup;
  lookup.position = Base::Find(key);
  lookup.changes = Changes();
  lookup.found = lookup.position != end();
  return lookup;
}

// A position is used only while the change count is the one Locate saw; after a change the key is
// looked up anew.
void LruKeyList::Promote(const Lookup& lookup, const std::string& key) {
  if (lookup.changes != Changes()) {
    Promote(key);
  } else if (lookup.found) {
    Base::Promote(lookup.position);
  }
}

void LruKeyList::Promote(const std::string& key) {
  const auto position = Base::Find(key);
  if (position != end()) {
    Base::Promote(position);
  }
}

bool LruKeyList::Erase(const std::string& key) {
  const auto position = Base::Find(key);
  if (position == end()) {
    return false;
  }
  Base::Erase(position);
  return true;
}

void LruKeyList::RemoveKeysWithPrefix(const std::string& prefix) {
  for (const iterator& position : WithPrefix(prefix)) {
    Base::Erase(position);
  }
}

// The limit is checked before each key, so the text can pass it by one record. The next call
// rewrites the returned text.
const std::string& LruKeyList::Serialize() {
  text_.reserve(kTextLimit);
  text_.clear();
  text_.append(kLruKeyListLogTag);
  for (auto position = begin(); position != end() && text_.size() < kTextLimit; ++position) {
    text_.append(position.key());
    text_.push_back('\n');
  }
  return text_;
}

CacheError LruKeyList::RestoreOrder(const char* data, std::size_t size) {
  if (data == nullptr || size < kLruKeyListLogTag.size() ||
      std::memcmp(data, kLruKeyListLogTag.data(), kLruKeyListLogTag.size()) != 0) {
    return CacheError(StorageStatus::kInvalidArgument, "Invalid input");
  }
  const std::size_t start = kLruKeyListLogTag.size();
  // `end` indexes the byte that closes the current record: the last byte of
  // the text first, then each line feed before a record.
  std::size_t end = size - 1;
  // For "LRU1a\nb\n" `end` starts at 7 and `first` stops at 6, which promotes b; then `end` is 5
  // and a follows from 4.
  while (end > start) {
    std::size_t first = end;
    while (first > start && data[first - 1] != '\n') {
      --first;
    }
    Promote(std::string(data + first, end - first));
    if (first == start) {
      break;
    }
    end = first - 1;
  }
  return CacheError();
}

}  // namespace tesk::cache
