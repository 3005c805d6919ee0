/*
 * Opens the held cache and turns the results of either implementation into the data store's error
 * codes; the protected storage can also be attached and detached by itself. Open closes the held
 * cache, lets DecideUnderLocks settle which kind the folders need, then goes on to OpenDefault or
 * OpenOptimized by the variant's type. The order matters: the second step may replace cache_, so a
 * reference into it may be taken only afterwards. Attaching and detaching work on the cache as it
 * stands and do not look at the folders' kinds again.
 */
#include "mapsdk/datastore/common/RepairLock.h"
#include "platform/cache/SystemEnv.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/cache/generalized/src/FolderKindLocks.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

// Opening the held cache, and attaching and detaching its protected
// storage.

namespace tesk::quellan::datastore {

using cache::CacheError;
using cache::CacheType;
using cache::DefaultCache;
using cache::OptimizedCache;
using cache::StorageStatus;

namespace {

constexpr const char* kGeneralizedCacheOpenLogTag = "GeneralizedCacheVisitors";

const char* OpenResultText(DefaultCache::OpenResult result) {
  switch (result) {
    case DefaultCache::OpenResult::Success:
      return "Success";
    case DefaultCache::OpenResult::OpenDiskPathFailure:
      return "OpenDiskPathFailure";
    case DefaultCache::OpenResult::ProtectedCacheCorrupted:
      return "ProtectedCacheCorrupted";
    case DefaultCache::OpenResult::NotReady:
      return "NotReady";
  }
  return "Unknown";
}

bool EitherIs(const std::pair<CacheError, CacheError>& results, StorageStatus code) {
  return results.first.code == code || results.second.code == code;
}

// StorageStatus has no code for lack of memory, so the message text has to tell it. kOk and
// kRepaired are ruled out first, so that the message of a storage that opened cannot count as a
// failure.
bool FailedForWantOfMemory(const CacheError& result) {
  return result.code != StorageStatus::kOk && result.code != StorageStatus::kRepaired &&
         thread::NamesOutOfMemory(result.message);
}

bool EitherFailedForWantOfMemory(const std::pair<CacheError, CacheError>& results) {
  return FailedForWantOfMemory(results.first) || FailedForWantOfMemory(results.second);
}

}  // namespace

// Without a protected path there is no folder to look in, and the answer is false.
bool GeneralizedCache::RepairInterrupted() const {
  return !protected_path_.empty() && RepairLock::IsPresent(protected_path_);
}

Error GeneralizedCache::Open() {
  open_failure_reason_.clear();
  // Each held cache closes before it opens; closed here first, its own
  // locks do not count as another holder's.
  Close();
  // False means that a folder is in use, and the reason is already set. The previous cache stays
  // in cache_, closed.
  if (!DecideUnderLocks()) {
    return Error::kCacheIO;
  }
  // The folders are of two kinds, so no cache was built; open_failure_reason_ stays empty in this
  // case.
  if (!cache_) {
    return Error::kPreconditionFailed;
  }
  if (auto* held = std::get_if<DefaultCache>(cache_.get())) {
    return OpenDefault(*held);
  }
  return OpenOptimized(std::get<OptimizedCache>(*cache_));
}

bool GeneralizedCache::DecideUnderLocks() {
  // A read-only open takes no lock, and makes no lock file either.
  if ((settings_.open_options & cache::kOpenReadOnly) != 0) {
    // settings_ does not change after construction, so for a read-only object the choice made in
    // the constructor stands at every Open.
    return true;
  }
  leveldb::Env* env = settings_.storage_env != nullptr ? settings_.storage_env : cache::SystemEnv::Instance();
  // Lives until this function returns: the choice and any rebuilding happen under the locks, which
  // are gone again before Open lets the held cache open the same folders.
  const FolderKindLocks locks(env, {mutable_path_, protected_path_});
  if (!locks.HeldElsewhere().empty()) {
    TESK_LOG_ERROR(kGeneralizedCacheOpenLogTag, "Open, Database in use by another process, not opened, path='%s'",
                   locks.HeldElsewhere().c_str());
    open_failure_reason_ = "Database in use by another storage or process: " + locks.HeldElsewhere();
    return false;
  }
  // What the folders hold may have changed since the cache was built: an
  // opener that was making them then has finished, or gave up.
  const Choice choice = ChooseCache();
  // A cache of the right kind is kept, not rebuilt. For example, two missing folders gave an
  // optimized cache; if another opener has since made a default folder, the choice is now kDefault
  // and the cache is replaced. A choice of kNone empties cache_, and the function still returns
  // true, which is why Open tests cache_ afterwards.
  if (choice.held != Held()) {
    CreateCache(choice);
  }
  return true;
}

Error GeneralizedCache::OpenDefault(DefaultCache& held) {
  const DefaultCache::OpenResult result = held.Open();
  if (result == DefaultCache::OpenResult::OpenDiskPathFailure) {
    TESK_LOG_ERROR(kGeneralizedCacheOpenLogTag, "Open, failed to open cache, mutable_path_='%s', protected_path_='%s'",
                   mutable_path_.c_str(), protected_path_.c_str());
    return Error::kCacheIO;
  }
  if (result == DefaultCache::OpenResult::ProtectedCacheCorrupted) {
    TESK_LOG_WARNING(kGeneralizedCacheOpenLogTag,
                     "Open, protected cache is corrupted and cannot be opened, please repair, protected_path_='%s'",
                     protected_path_.c_str());
    return Error::kProtectedCacheCorrupted;
  }
  // Asked after the open, so a protected folder that opens without complaint is still refused
  // while the repair lock is there. Only the protected storage is closed again.
  if (RepairInterrupted()) {
    held.Close(CacheType::kProtected);
    TESK_LOG_WARNING(kGeneralizedCacheOpenLogTag,
                     "Open, repair lock found, protected cache repair was interrupted, please run repair again, "
                     "protected_path_='%s'",
                     protected_path_.c_str());
    return Error::kProtectedCacheCorrupted;
  }
  TESK_LOG_INFO(kGeneralizedCacheOpenLogTag,
                "Open, cache initialized, mutable_path_='%s', protected_path_='%s', cache_open_result=%s",
                mutable_path_.c_str(), protected_path_.c_str(), OpenResultText(result));
  return Error::kNone;
}

// In the pair, first is the mutable storage's result and second the protected one's. The tests
// below go in order of precedence and the first match wins: a mutable kIOError with a protected
// kNoSpaceLeft answers kNoSpaceLeft.
Error GeneralizedCache::OpenOptimized(OptimizedCache& held) {
  const std::pair<CacheError, CacheError> results = held.Open();
  const std::string mutable_text = cache::CacheErrorToString(results.first);
  const std::string protected_text = cache::CacheErrorToString(results.second);
  if (results.first.code != StorageStatus::kOk || results.second.code != StorageStatus::kOk) {
    TESK_LOG_ERROR(kGeneralizedCacheOpenLogTag,
                   "Open, failed to open cache, mutable_path_='%s', mutable_cache_open_result='%s', "
                   "protected_path_='%s', protected_cache_open_result='%s'",
                   mutable_path_.c_str(), mutable_text.c_str(), protected_path_.c_str(), protected_text.c_str());
    // The first folder that failed, in the storage's own words (they name
    // the file and the system's reason).
    const CacheError& failed = results.first.code != StorageStatus::kOk ? results.first : results.second;
    open_failure_reason_ = failed.message.empty() ? cache::CacheErrorToString(failed) : failed.message;
  }
  // A storage that ran out of memory as it opened says nothing of the disk
  // or the folder: the open failed for want of memory, and a later one may
  // succeed.
  if (EitherFailedForWantOfMemory(results)) {
    return Error::kUnknown;
  }
  if (EitherIs(results, StorageStatus::kNoSpaceLeft)) {
    return Error::kNoSpaceLeft;
  }
  if (EitherIs(results, StorageStatus::kIOError)) {
    return Error::kCacheIO;
  }
  if (EitherIs(results, StorageStatus::kPreconditionFailed)) {
    return Error::kPreconditionFailed;
  }
  // This and the kCorrupted test below give the same error, so their order decides only which
  // warning is logged.
  if (RepairInterrupted()) {
    TESK_LOG_WARNING(kGeneralizedCacheOpenLogTag,
                     "Open, repair lock found, protected cache repair was interrupted, please run repair again, "
                     "protected_path_='%s', protected_cache_open_result='%s'",
                     protected_path_.c_str(), protected_text.c_str());
    return Error::kProtectedCacheCorrupted;
  }
  if (results.second.code == StorageStatus::kCorrupted) {
    TESK_LOG_WARNING(kGeneralizedCacheOpenLogTag,
                     "Open, protected cache is corrupted and cannot be opened, please repair, protected_path_='%s'",
                     protected_path_.c_str());
    return Error::kProtectedCacheCorrupted;
  }
  TESK_LOG_INFO(kGeneralizedCacheOpenLogTag,
                "Open, cache initialized, mutable_path_='%s', mutable_cache_open_result='%s', protected_path_='%s', "
                "protected_cache_open_result='%s'",
                mutable_path_.c_str(), mutable_text.c_str(), protected_path_.c_str(), protected_text.c_str());
  return Error::kNone;
}

bool GeneralizedCache::AttachProtected() {
  if (!cache_) {
    return false;
  }
  if (auto* held = std::get_if<OptimizedCache>(cache_.get())) {
    // The storage's code and message are reduced to a bool; neither branch of this method touches
    // open_failure_reason_.
    return held->AttachProtected().code == StorageStatus::kOk;
  }
  const DefaultCache::OpenResult result = std::get<DefaultCache>(*cache_).Open(CacheType::kProtected);
  if (result == DefaultCache::OpenResult::Success) {
    return true;
  }
  TESK_LOG_WARNING(kGeneralizedCacheOpenLogTag, "Open, couldn't attach protected cache, path='%s', open_result=%s",
                   protected_path_.c_str(), OpenResultText(result));
  return false;
}

bool GeneralizedCache::DetachProtected() {
  if (!cache_) {
    return false;
  }
  if (auto* held = std::get_if<OptimizedCache>(cache_.get())) {
    // No result is taken from this call, so true says only that an optimized cache is held; a
    // default cache answers with the result of its own Close.
    held->DetachProtected();
    return true;
  }
  return std::get<DefaultCache>(*cache_).Close(CacheType::kProtected);
}

}  // namespace tesk::quellan::datastore
