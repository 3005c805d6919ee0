#pragma once

#include <cstdint>

namespace tesk::quellan::datastore {

/// Which kind of offline job holds a catalog; the same numbers name the kind
/// of job asking for admission.
enum class ActiveJobType : std::int32_t {
  kNone = 0,
  kPrefetch = 1,
  kRemoval = 2,
  kPrefetchCancellation = 3,
  kClearCache = 4,
  kUpdate = 5,
  kUpdateCancellation = 6,
};

/// The text of the enumerator ("kPrefetch"), for log lines and tests.
const char* ActiveJobTypeToString(ActiveJobType type);

/// The offline-job record of one catalog in the job registry: which kind of
/// job holds it, how many prefetch or removal jobs are admitted and not yet
/// finished (one count for both; the admission table never lets them hold a
/// catalog together), and how many prefetch cancellations run.
///
/// A plain value, all zero (kNone) when made; the registry guards it with
/// its mutex. Admission and finishing are the only transitions.
struct CatalogJobState {
  std::int32_t job_count = 0;
  std::int32_t cancellation_count = 0;
  ActiveJobType active_type = ActiveJobType::kNone;

  /// Whether a job of `kind` may start on the catalog; an admission counts
  /// the job and may change the holder. A prefetch cancellation asked while
  /// one already runs is counted but answers false. A refusal changes
  /// nothing. While an update cancellation holds the catalog nothing else is
  /// admitted: its journal revert would wipe what another job recorded.
  bool TryStart(ActiveJobType kind);

  /// Ends one job of `kind`; true when that changed the holder. A prefetch or
  /// removal whose count reaches 0 frees the catalog; the last prefetch
  /// cancellation hands it back to the prefetch jobs; a clear, update or
  /// update cancellation frees it only while it is the holder.
  bool Finish(ActiveJobType kind);

  bool operator==(const CatalogJobState&) const = default;
};

}  // namespace tesk::quellan::datastore
