#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/cache/CacheValues.h"

namespace tesk::cache {

/// The protected keys and key prefixes of a storage. An entry protects
/// itself and every key that begins with it; no entry is ever a prefix of
/// another, so at most one entry covers a key.
///
/// Stored form: the entries in ascending byte order, each followed by one
/// 0x00 byte (left out when the entry already ends with 0x00); no header,
/// count or checksum. The stored form comes back from disk, so it is read
/// within its bytes and any bytes load.
///
/// Two owners keep such a list, each with its variant: the optimized
/// storage (an empty stored form fails to load) and the default cache (an
/// empty stored form is an empty list; a missing one fails). They also word
/// the warning of a refused release differently. No lock: the owner
/// serialises every call.
class ProtectedKeyList {
 public:
  enum class Variant {
    /// The optimized cache's storages.
    kStorage,
    /// The default cache.
    kDefaultCache,
  };

  using ProtectCallback = std::function<void(const std::string& key)>;

  explicit ProtectedKeyList(Variant variant) : variant_(variant) {}

  /// Adds each key not yet covered, dropping the entries it covers, and
  /// calls `callback` once for each key added. True when one was added.
  bool Protect(const KeyList& keys, const ProtectCallback& callback);
  /// Removes, key by key, every entry that begins with the key. A key
  /// covered by a shorter entry cannot be released alone: the call logs a
  /// warning and answers false at once, keeping what it already removed.
  /// Otherwise true when an entry was removed.
  bool Release(const KeyList& keys);
  /// An entry equals the key or is a prefix of it.
  bool IsProtected(std::string_view key) const;

  /// The stored form; clears the dirty flag and sets Size to its length.
  SharedBytes Serialize();
  /// Loads a stored form over the current entries: pieces split at 0x00,
  /// each added unless an entry already covers it or begins with it. Clears
  /// the dirty flag and sets Size. The storage variant refuses empty bytes
  /// (answers false, changes nothing); the default-cache variant loads them
  /// as an empty form.
  bool Deserialize(std::string_view bytes);
  /// As above; a null pointer answers false and changes nothing.
  bool Deserialize(const SharedBytes& bytes);

  /// Changed since it was last stored or loaded.
  bool IsDirty() const { return dirty_; }
  /// Marks the list changed again, for an owner whose store of it failed.
  void MarkDirty() { dirty_ = true; }
  /// The length of the stored form last written or read.
  std::uint64_t Size() const { return size_; }
  std::uint64_t Count() const { return entries_.size(); }

 private:
  using Entries = std::set<std::string, std::less<>>;

  /// The entry that is a prefix of `key` or equal to it, or end().
  Entries::const_iterator FindCovering(std::string_view key) const;
  /// Erases every entry that begins with `key` (itself included); true when
  /// one was erased.
  bool EraseStartingWith(std::string_view key);

  Variant variant_;
  Entries entries_;
  std::uint64_t size_ = 0;
  bool dirty_ = false;
};

}  // namespace tesk::cache
