#include "mapsdk/datastore/server/CatalogPrefetchJoin.h"

#include <new>
#include <string_view>
#include <utility>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kCatalogPrefetchJoinLogTag[] = "DataStoreServer";
constexpr char kCatalogPrefetchJoinAnswerName[] = "A prefetch's callback";

}  // namespace

CatalogPrefetchJoin::CatalogPrefetchJoin(Callback callback, std::size_t catalogs)
    : owed_(std::move(callback)), expected_(catalogs) {
  // Room for one entry per catalog: keeping them never rehashes.
  results_.reserve(catalogs);
}

void CatalogPrefetchJoin::AddCancellationToken(client::CancellationToken token) {
  if (cancelled_.load()) {
    token.Cancel();
    return;
  }
  tokens_.Add(std::move(token));
  // A cancel between the check and the keeping may have missed it.
  if (cancelled_.load()) {
    tokens_.CancelAll();
  }
}

void CatalogPrefetchJoin::Add(Response answer) noexcept {
  // A cancelled token may answer at once on the cancelling thread: such an
  // answer is dropped before it takes the mutex.
  if (cancelled_.load()) {
    return;
  }
  std::optional<Response> joined;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (answered_ == expected_) {
      return;
    }
    if (!answer.IsSuccessful()) {
      RecordFailure(answer.GetError(), answer.GetReason());
    } else if (!Keep(answer)) {
      RecordFailure(Error::kUnknown, kOutOfMemoryReason);
    }
    if (++answered_ != expected_) {
      return;
    }
    if (results_.empty() && first_error_) {
      joined.emplace(*first_error_, std::move(first_reason_));
    } else {
      joined.emplace(std::move(results_));
    }
  }
  owed_.Answer(std::move(*joined), kCatalogPrefetchJoinLogTag, kCatalogPrefetchJoinAnswerName);
}

void CatalogPrefetchJoin::Cancel() {
  cancelled_.store(true);
  tokens_.CancelAll();
  owed_.Answer(MakeCancelledResponse<Response>(), kCatalogPrefetchJoinLogTag, kCatalogPrefetchJoinAnswerName);
}

bool CatalogPrefetchJoin::Keep(Response& answer) noexcept {
  MultiRequestResult<PrefetchResult> entries = answer.MoveResult();
  bool kept = true;
  while (!entries.empty()) {
    auto node = entries.extract(entries.begin());
    try {
      results_.insert(std::move(node));
    } catch (const std::bad_alloc&) {
      // More entries than catalogs: the room made for them is spent.
      thread::NoteOutOfMemory();
      kept = false;
    }
  }
  return kept;
}

void CatalogPrefetchJoin::RecordFailure(Error error, std::string_view reason) noexcept {
  if (first_error_) {
    return;
  }
  first_error_ = error;
  try {
    first_reason_.assign(reason);
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    first_reason_.assign(kOutOfMemoryReason);  // fits the string's own room
  }
}

}  // namespace tesk::quellan::datastore
