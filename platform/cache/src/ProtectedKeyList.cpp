/*
 * Holds a sorted set of key prefixes in which no entry begins with another, so one step back in
 * the order finds the entry that covers a key. Protect and Release change the set and mark it
 * dirty; Serialize and Deserialize move it to and from zero-separated bytes, clear the mark and
 * note the byte count.
 */
#include "platform/cache/ProtectedKeyList.h"

#include <memory>
#include <vector>

#include "platform/core/log/Log.h"

namespace tesk::cache {
namespace {

constexpr const char* kProtectedKeyListLogTag = "ProtectedKeyList";

}  // namespace

// With entries "a/" and "b", the key "a/x" gets "b" from upper_bound, and the step back lands on
// "a/", its prefix. An entry equal to the key covers it too.
ProtectedKeyList::Entries::const_iterator ProtectedKeyList::FindCovering(std::string_view key) const {
  // A covering entry sorts at or before the key, and no other entry can sort
  // between the two: that entry would begin with the covering one.
  auto candidate = entries_.upper_bound(key);
  if (candidate == entries_.begin()) {
    return entries_.end();
  }
  --candidate;
  return key.starts_with(*candidate) ? candidate : entries_.end();
}

bool ProtectedKeyList::EraseStartingWith(std::string_view key) {
  // Entries that begin with the key sort right from it, next to each other.
  auto position = entries_.lower_bound(key);
  bool erased = false;
  while (position != entries_.end() && position->starts_with(key)) {
    position = entries_.erase(position);
    erased = true;
  }
  return erased;
}

bool ProtectedKeyList::Protect(const KeyList& keys, const ProtectCallback& callback) {
  bool added = false;
  for (const std::string& key : keys) {
    if (FindCovering(key) != entries_.end()) {
      continue;
    }
    // Narrower entries go first: with "a/x" held, protecting "a/" leaves just "a/", so entries
    // never cover each other.
    EraseStartingWith(key);
    entries_.insert(key);
    dirty_ = true;
    added = true;
    callback(key);
  }
  return added;
}

bool ProtectedKeyList::Release(const KeyList& keys) {
  bool removed = false;
  for (const std::string& key : keys) {
    const auto covering = FindCovering(key);
    // A key inside a shorter entry cannot be released alone, as that entry would still cover it.
    // It ends the call; removals made for earlier keys stand and show in `dirty_`.
    if (covering != entries_.end() && covering->size() < key.size()) {
      if (variant_ == Variant::kStorage) {
        TESK_LOG_WARNING(kProtectedKeyListLogTag, "Prefix protected by prefix, cannot remove, key='%s', prefix='%s'",
                         key.c_str(), covering->c_str());
      } else {
        TESK_LOG_WARNING(kProtectedKeyListLogTag, "Prefix is stored for key='%s', prefix='%s'", key.c_str(),
                         covering->c_str());
      }
      return false;
    }
    if (EraseStartingWith(key)) {
      dirty_ = true;
      removed = true;
    }
  }
  return removed;
}

bool ProtectedKeyList::IsProtected(std::string_view key) const {
  return FindCovering(key) != entries_.end();
}

SharedBytes ProtectedKeyList::Serialize() {
  std::size_t total = 0;
  for (const std::string& entry : entries_) {
    total += entry.size() + 1;
  }
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  bytes->reserve(total);
  for (const std::string& entry : entries_) {
    bytes->insert(bytes->end(), entry.begin(), entry.end());
    // An entry that ends in a zero byte serves as its own terminator, so `total` is an upper
    // bound.
    if (entry.empty() || entry.back() != '\0') {
      bytes->push_back(0);
    }
  }
  dirty_ = false;
  size_ = bytes->size();
  return bytes;
}

bool ProtectedKeyList::Deserialize(std::string_view bytes) {
  if (bytes.empty()) {
    if (variant_ == Variant::kStorage) {
      return false;
    }
    dirty_ = false;
    size_ = 0;
    return true;
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t stop = bytes.find('\0', start);
    if (stop == std::string_view::npos) {
      stop = bytes.size();
    }
    const std::string_view piece = bytes.substr(start, stop - start);
    const auto following = entries_.lower_bound(piece);
    // The piece read first wins: after "ab" the wider "a" is skipped, and after "a" so is "ab".
    // Entries already held count too.
    const bool overlaps = FindCovering(piece) != entries_.end() ||
                          (following != entries_.end() && following->starts_with(piece));
    if (!overlaps) {
      entries_.emplace(piece);
    }
    start = stop + 1;
  }
  dirty_ = false;
  size_ = bytes.size();
  return true;
}

bool ProtectedKeyList::Deserialize(const SharedBytes& bytes) {
  if (!bytes) {
    return false;
  }
  return Deserialize(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace tesk::cache
