#pragma once

#include <functional>
#include <string>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/FetchOptions.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::quellan::datastore {

class Catalog;

/// The read of one named partition's blob that keeps nothing damaged: the
/// partition's metadata is asked for with its size and checksums, the blob
/// by that metadata (its download bounded by the size), and the blob must
/// match the metadata (DownloadedBlobCheck) and its content must read.
///
/// A blob that fails either check, or whose data handle the service does
/// not know, takes the partition's metadata and blob out of the cache, so
/// that no later read is served them; such a read is then made once more
/// from the start (a cached record may have been the damaged one). A read
/// from the cache alone is not made again. The answer is the blob, or the
/// error of the last try: a blob that does not read answers
/// UnreadableDataError.
///
/// Answers, threads and cancellation are those of the catalog's reads; the
/// catalog must outlive the read (its destructor waits for its answers).
struct CheckedPartitionRead {
  using Readable = std::function<bool(const dataservice::read::model::Data&)>;
  using Callback = std::function<void(dataservice::read::DataResponse)>;

  std::string layer;
  std::string partition;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
  /// Whether a blob's content (which may be null) reads; never null itself.
  Readable readable;

  /// Starts the read on `catalog`.
  void Start(Catalog& catalog, client::CancellationContext context, Callback callback) const;
};

/// The error of a blob that matched its metadata but whose content does not
/// read as what it should be; `what` names it.
client::ApiError UnreadableDataError(const std::string& what);

/// Whether `error` says an answer was damaged on its way: a blob that did
/// not match its metadata or did not read, a data handle the service does
/// not know, or an answer that did not read or ran past its size.
bool IsDamagedAnswer(const client::ApiError& error);

}  // namespace tesk::quellan::datastore
