#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/dataservice/read/TaskSink.h"
#include "platform/dataservice/read/jobs/QueryPartitionsJob.h"

namespace tesk::dataservice::read {

/// Starts a partition prefetch chain: the ids, in batches of 100, go to
/// one metadata query each; every partition found is then downloaded. All
/// tasks run on `task_sink` at `priority` under `context`. `partition_ids`
/// must not be empty.
void StartPrefetchPartitionsJob(std::shared_ptr<QueryPartitionsJob::DownloadJob> download_job,
                                std::vector<std::string> partition_ids, QueryPartitionsJob::QueryFunc query,
                                TaskSink& task_sink, std::uint32_t priority, client::CancellationContext context);

}  // namespace tesk::dataservice::read
