#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mapsdk/datastore/common/CancellationTokenList.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/MultiRequestResult.h"
#include "mapsdk/datastore/common/OwedAnswer.h"
#include "mapsdk/datastore/common/PrefetchResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// Joins the answers of a prefetch over several catalogs into its one
/// answer, given once: once every catalog has answered, success with the
/// entries of the catalogs that succeeded, or, when none did, the first
/// failure with its reason; kRequestCancelled with an empty map when
/// cancelled first (later answers are dropped).
///
/// Each catalog counts once, with its answer: keeping an entry and counting
/// it need no memory, since the room for every catalog's entry is made with
/// the object and an entry moves in as its own node. A failure's reason that
/// cannot be copied reads "out of memory".
///
/// Held shared by the prefetch, every catalog's callback and the cancel.
/// Any thread; the callback runs with no lock held, on the thread of the
/// last answer or of the cancel.
class CatalogPrefetchJoin {
 public:
  using Response = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
  using Callback = std::function<void(Response)>;

  CatalogPrefetchJoin(Callback callback, std::size_t catalogs);

  CatalogPrefetchJoin(const CatalogPrefetchJoin&) = delete;
  CatalogPrefetchJoin& operator=(const CatalogPrefetchJoin&) = delete;

  /// Keeps a catalog's start token; cancels it at once when the join is
  /// cancelled already. May throw std::bad_alloc, keeping nothing.
  void AddCancellationToken(client::CancellationToken token);

  /// Counts one catalog's answer and keeps its entries when it succeeded.
  /// Answers past the expected count are dropped. Throws nothing.
  void Add(Response answer) noexcept;

  /// Cancels every kept token and, unless answered, answers cancelled.
  void Cancel();

 private:
  // Keeps `answer`'s entries, the first of a key winning; false when one
  // could not be kept. Under the mutex.
  bool Keep(Response& answer) noexcept;
  // Records a catalog's failure, if it is the first. Under the mutex.
  void RecordFailure(Error error, std::string_view reason) noexcept;

  OwedAnswer<Response> owed_;
  std::mutex mutex_;
  MultiRequestResult<PrefetchResult> results_;
  std::optional<Error> first_error_;
  std::string first_reason_;
  std::size_t answered_ = 0;
  const std::size_t expected_;
  CancellationTokenList tokens_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tesk::quellan::datastore
