/*
 * Decides which jobs of a catalog may overlap and tracks when the last of them has ended. TryStart
 * checks a kind against active_type and records it, and Finish takes that record back. Prefetches
 * and removals share job_count, nested prefetch cancellations use cancellation_count, and the
 * other kinds are tracked by active_type alone. No lock is taken here, so calls that may overlap
 * need synchronization by the caller.
 */
#include "mapsdk/offline/manager/CatalogJobState.h"

namespace tesk::quellan::datastore {

const char* ActiveJobTypeToString(ActiveJobType type) {
  switch (type) {
    case ActiveJobType::kNone:
      return "kNone";
    case ActiveJobType::kPrefetch:
      return "kPrefetch";
    case ActiveJobType::kRemoval:
      return "kRemoval";
    case ActiveJobType::kPrefetchCancellation:
      return "kPrefetchCancellation";
    case ActiveJobType::kClearCache:
      return "kClearCache";
    case ActiveJobType::kUpdate:
      return "kUpdate";
    case ActiveJobType::kUpdateCancellation:
      return "kUpdateCancellation";
  }
  return "unknown";
}

// False does not always mean that nothing changed: a repeated kPrefetchCancellation returns false
// yet is counted, so it needs its own Finish.
bool CatalogJobState::TryStart(ActiveJobType kind) {
  using Type = ActiveJobType;
  switch (active_type) {
    case Type::kNone:
      if (kind == Type::kPrefetch || kind == Type::kRemoval) {
        active_type = kind;
        ++job_count;
        return true;
      }
      // These kinds leave job_count alone, because Finish releases them by comparing active_type.
      if (kind == Type::kClearCache || kind == Type::kUpdate) {
        active_type = kind;
        return true;
      }
      return false;
    case Type::kPrefetch:
      if (kind == Type::kPrefetch) {
        ++job_count;
        return true;
      }
      if (kind == Type::kPrefetchCancellation) {
        active_type = Type::kPrefetchCancellation;
        ++cancellation_count;
        return true;
      }
      return false;
    case Type::kRemoval:
      if (kind == Type::kRemoval) {
        ++job_count;
        return true;
      }
      return false;
    case Type::kPrefetchCancellation:
      // A prefetch may still join here, but active_type stays kPrefetchCancellation.
      if (kind == Type::kPrefetch) {
        ++job_count;
        return true;
      }
      if (kind == Type::kPrefetchCancellation) {
        // Counted so that the jobs resume only after the last undo, but the
        // parallel jobs were already paused by the first one.
        ++cancellation_count;
        return false;
      }
      return false;
    case Type::kUpdate:
      if (kind == Type::kUpdateCancellation) {
        // Replaces kUpdate, so a later Finish(kUpdate) no longer matches and returns false;
        // Finish(kUpdateCancellation) frees the catalog.
        active_type = Type::kUpdateCancellation;
        return true;
      }
      return false;
    case Type::kClearCache:
    case Type::kUpdateCancellation:
      // An update cancellation still deletes the target version's data and
      // may then put the journal back from its backup, which would wipe what
      // a prefetch or removal admitted meanwhile recorded.
      return false;
  }
  return false;
}

bool CatalogJobState::Finish(ActiveJobType kind) {
  using Type = ActiveJobType;
  switch (kind) {
    case Type::kPrefetch:
    case Type::kRemoval:
      if (job_count == 0) {
        return false;
      }
      // With two prefetches running, the first Finish takes job_count from 2 to 1 and returns
      // false; the second reaches 0, frees the catalog and returns true.
      if (--job_count == 0) {
        active_type = Type::kNone;
        return true;
      }
      return false;
    case Type::kPrefetchCancellation:
      if (cancellation_count == 0) {
        return false;
      }
      if (--cancellation_count == 0) {
        active_type = Type::kPrefetch;
        return true;
      }
      return false;
    case Type::kClearCache:
    case Type::kUpdate:
    case Type::kUpdateCancellation:
      if (active_type == kind) {
        active_type = Type::kNone;
        return true;
      }
      return false;
    case Type::kNone:
      return false;
  }
  return false;
}

}  // namespace tesk::quellan::datastore
