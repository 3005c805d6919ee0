/*
 * Splits the ids of a partition prefetch into batches and hands them, with the query callback, to
 * the generic prefetch job, instantiated here for QueryPartitionsJob.
 */
#include "platform/dataservice/read/jobs/PrefetchPartitionsJob.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/dataservice/read/jobs/PrefetchJob.h"

namespace tesk::dataservice::read {
namespace {

constexpr std::size_t kBatchSize = 100;

}  // namespace

void StartPrefetchPartitionsJob(std::shared_ptr<QueryPartitionsJob::DownloadJob> download_job,
                                std::vector<std::string> partition_ids, QueryPartitionsJob::QueryFunc query,
                                TaskSink& task_sink, std::uint32_t priority, client::CancellationContext context) {
  std::vector<std::vector<std::string>> batches;
  // Rounds up, so 250 ids reserve 3 batches (349 / 100) and an empty list reserves none.
  batches.reserve((partition_ids.size() + kBatchSize - 1) / kBatchSize);
  for (auto begin = partition_ids.begin(); begin != partition_ids.end();) {
    const auto end = begin + static_cast<std::ptrdiff_t>(
                                 std::min<std::size_t>(kBatchSize, static_cast<std::size_t>(
                                                                       std::distance(begin, partition_ids.end()))));
    // Moves the strings out of this function's own by-value list; the last batch holds the
    // remainder, 50 of 250 ids.
    batches.emplace_back(std::make_move_iterator(begin), std::make_move_iterator(end));
    begin = end;
  }
  StartPrefetchJob<QueryPartitionsJob>(std::move(download_job), std::move(batches), std::move(query), nullptr,
                                       task_sink, priority, std::move(context));
}

}  // namespace tesk::dataservice::read
