#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/dataservice/read/TaskSink.h"
#include "platform/dataservice/read/jobs/QueryMetadataJob.h"

namespace tesk::dataservice::read {

/// Starts a prefetch chain: one query task per query on `task_sink`, then
/// one download task per item found, all at `priority` and under `context`,
/// which cancels whichever stage is running, all its tasks, also while some
/// are still being queued: once a cancel of `context` has returned, no item
/// answers success any more. `queries` must not be empty. Every outcome
/// reaches the download job's final callback, exactly once.
template <typename Job>
void StartPrefetchJob(std::shared_ptr<typename Job::DownloadJob> download_job,
                      std::vector<typename Job::Query> queries, typename Job::QueryFunc query,
                      typename Job::FilterFunc filter, TaskSink& task_sink, std::uint32_t priority,
                      client::CancellationContext context) {
  auto job = std::make_shared<Job>(std::move(query), std::move(filter), std::move(download_job), task_sink,
                                   std::move(context), priority);
  job->Start(std::move(queries));
}

}  // namespace tesk::dataservice::read
