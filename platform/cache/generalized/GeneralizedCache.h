#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "mapsdk/datastore/common/Error.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/GeneralizedCacheSettings.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/cache/optimized/OptimizedCache.h"

namespace tesk::quellan::datastore {

/// The cache that the map-data layers open over their two folders. It
/// looks at what the folders hold and builds the matching cache, an
/// optimized or a default one, then forwards every operation to it, answers
/// its opening in the data store's codes and counts hits and misses of its
/// reads in the process-wide statistics. Folders of different kinds build
/// nothing (unless in compatibility mode, which always builds an optimized
/// cache): every operation then fails or answers empty. The kinds count
/// as they are found at Open, under the folders' database locks.
///
/// No lock of its own: callers build and open it before they share it (an
/// Open may build the held cache anew), and the held cache guards itself.
class GeneralizedCache : public cache::KeyValueCache {
 public:
  /// What a cache folder holds.
  enum class CacheKind : std::int32_t {
    kDefaultCache = 0,
    kOptimizedCache = 1,
    /// Missing, empty, or no path at all.
    kNotExists = 2,
  };

  static const char* CacheKindToString(CacheKind kind);
  /// An "ARCHIVES" entry or the marker of the current format
  /// ("KTZ_MARKER") makes an optimized cache folder; any other file but the
  /// database's lock file a default cache folder. The marker is looked for
  /// after the other files: one that an opener makes meanwhile is seen.
  static CacheKind DetectCacheType(const std::string& path);

  /// Builds the held cache from what the folders hold now, closed; never
  /// fails. Open looks again.
  explicit GeneralizedCache(cache::GeneralizedCacheSettings settings);
  /// Closes the held cache.
  ~GeneralizedCache() override;

  GeneralizedCache(const GeneralizedCache&) = delete;
  GeneralizedCache& operator=(const GeneralizedCache&) = delete;

  /// Opens the held cache. What the folders hold is read again first, under
  /// their database locks, and the held cache built anew when it no longer
  /// matches: a folder that another opener is making is never read half
  /// made. A folder that another storage of this process or another process
  /// holds is in use: kCacheIO, "Database in use by another storage or
  /// process" as the reason, nothing opened or written. Answers kNone,
  /// kCacheIO, kNoSpaceLeft, kPreconditionFailed
  /// (also without a held cache) or kProtectedCacheCorrupted (a corrupted
  /// protected folder, or one whose repair was interrupted); kUnknown when a
  /// storage ran out of memory as it opened (the reason names it), which
  /// says nothing of the disk or the folder: nothing is opened, and a later
  /// Open tries again.
  Error Open();
  /// The reason the last Open failed, in the storage's words, the file and
  /// the system's reason where it knows them ("IO error:
  /// ./cache/MutableCache/LOCK: Too many open files"); empty when it gave
  /// none or the open succeeded. Read on the thread that opened.
  const std::string& OpenFailureReason() const { return open_failure_reason_; }
  bool AttachProtected();
  bool DetachProtected();
  bool Clear();
  void Close();
  void Compact();
  std::uint64_t Resize(std::uint64_t max_disk_storage);
  std::uint64_t Size(cache::CacheType type) const;

  /// A write the held cache refused, which stops every later write until it is opened again, or else a
  /// read the system failed since then: kCacheIO, or kNoSpaceLeft for a full disk; kNone while reads and
  /// writes go through (and for a default cache, which stops none).
  Error RefusedWrite() const;

  /// Whether a cache was built, and which.
  bool HoldsOptimizedCache() const;
  bool HoldsDefaultCache() const;

  bool Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) override;
  bool Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
           std::int64_t expiry) override;
  cache::SharedBytes Get(const std::string& key) override;
  boost::any Get(const std::string& key, const cache::ValueDecoder& decoder) override;
  bool Remove(const std::string& key) override;
  bool RemoveKeysWithPrefix(const std::string& prefix) override;
  bool Contains(const std::string& key) const override;
  bool Protect(const cache::KeyList& keys) override;
  bool Release(const cache::KeyList& keys) override;
  bool IsProtected(const std::string& key) const override;
  void Promote(const std::string& key) override;
  ReadResponse Read(const std::string& key) override;
  OperationOutcome Write(const std::string& key, const cache::SharedBytes& value, std::int64_t expiry) override;
  OperationOutcome Delete(const std::string& key) override;
  OperationOutcome DeleteByPrefix(const std::string& prefix) override;

 private:
  using HeldCache = std::variant<cache::OptimizedCache, cache::DefaultCache>;
  enum class HeldKind { kNone, kDefault, kOptimized };
  /// What the folders hold, and the cache that this makes.
  struct Choice {
    CacheKind mutable_kind;
    CacheKind protected_kind;
    HeldKind held;
  };

  Choice ChooseCache() const;
  HeldKind Held() const;
  /// Replaces the held cache by the one `choice` makes (none for folders of
  /// two kinds).
  void CreateCache(const Choice& choice);
  /// Reads the folders again under their locks and builds the matching
  /// cache when it is not the one held; false, with the reason set, when a
  /// folder is in use.
  bool DecideUnderLocks();
  /// `call` on the held cache, or the refusal without one.
  template <typename Call>
  OperationOutcome Outcome(Call&& call);
  Error OpenDefault(cache::DefaultCache& held);
  Error OpenOptimized(cache::OptimizedCache& held);
  /// The repair lock is in the protected folder.
  bool RepairInterrupted() const;

  std::string mutable_path_;
  std::string protected_path_;
  cache::GeneralizedCacheSettings settings_;
  std::unique_ptr<HeldCache> cache_;
  std::string open_failure_reason_;
};

}  // namespace tesk::quellan::datastore
