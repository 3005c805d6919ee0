#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/TaskSink.h"
#include "platform/dataservice/read/jobs/CancellationGroup.h"
#include "platform/dataservice/read/jobs/DownloadItemsJob.h"

namespace tesk::dataservice::read {

/// Keyed query answers: the first answer for a key wins.
template <typename Key, typename Value, typename Order>
void MergeQueryResult(std::map<Key, Value, Order>& into, std::map<Key, Value, Order>&& from) {
  if (into.empty()) {
    into = std::move(from);
    return;
  }
  into.merge(from);
}

/// Listed query answers: a later answer goes ahead of those gathered so far;
/// nothing is dropped.
template <typename Entry>
void MergeQueryResult(std::vector<Entry>& into, std::vector<Entry>&& from) {
  if (into.empty()) {
    into = std::move(from);
    return;
  }
  into.insert(into.begin(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

/// The query stage of a prefetch: runs one task per query, gathers their
/// answers and, once the last has arrived, either gives the final answer
/// (a failure, a cancellation, nothing found) or hands every found item to
/// the download stage, one task each. Shared by its tasks; completions run
/// under the job's mutex. A cancel of the operation's context reaches every
/// task of the stage in progress whenever it comes: a task running or
/// starting after it answers "Cancelled", one that answered before keeps
/// its answer.
template <typename ItemType, typename QueryType, typename PrefetchResult, typename QueryResponseType,
          typename PrefetchStatusType>
class QueryMetadataJob
    : public std::enable_shared_from_this<
          QueryMetadataJob<ItemType, QueryType, PrefetchResult, QueryResponseType, PrefetchStatusType>> {
 public:
  using Query = QueryType;
  using QueryResult = typename QueryResponseType::ResultType;
  using QueryFunc = std::function<QueryResponseType(QueryType, client::CancellationContext)>;
  using FilterFunc = std::function<void(QueryResult&)>;
  using DownloadJob = DownloadItemsJob<ItemType, PrefetchResult, PrefetchStatusType>;

  QueryMetadataJob(QueryFunc query, FilterFunc filter, std::shared_ptr<DownloadJob> download_job,
                   TaskSink& task_sink, client::CancellationContext context, std::uint32_t priority)
      : query_(std::move(query)),
        filter_(std::move(filter)),
        download_job_(std::move(download_job)),
        task_sink_(task_sink),
        context_(std::move(context)),
        priority_(priority) {}
  virtual ~QueryMetadataJob() = default;

  QueryMetadataJob(const QueryMetadataJob&) = delete;
  QueryMetadataJob& operator=(const QueryMetadataJob&) = delete;

  /// Schedules the queries under the operation's context; a context that is
  /// cancelled already gives the cancellation answer and schedules nothing.
  void Start(std::vector<QueryType> queries) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queries_left_ = queries.size();
      queries_total_ = queries.size();
    }
    TESK_LOG_DEBUG("PrefetchJob", "Starting queries, requests=%zu", queries.size());
    if (queries.empty()) {
      // No answer would ever come.
      download_job_->Finish(typename DownloadJob::Response(PrefetchResult{}));
      return;
    }
    if (const auto stage = BeginStage()) {
      ScheduleQueries(stage, std::move(queries));
    }
  }

  /// The answer of one query.
  void CompleteQuery(QueryResponseType response) {
    std::lock_guard<std::mutex> lock(mutex_);
    query_statistics_ += response.GetPayload();
    if (!response.IsSuccessful()) {
      if (response.GetError().GetErrorCode() == client::ErrorCode::kCancelled) {
        cancelled_ = true;
      } else {
        errors_.push_back(response.GetError());
      }
    } else {
      MergeQueryResult(query_result_, response.MoveResult());
    }
    if (queries_left_ == 0 || --queries_left_ > 0) {
      return;
    }
    if (HasFailed()) {
      download_job_->Finish(errors_.front());
      return;
    }
    if (cancelled_) {
      download_job_->Finish(client::ApiError::Cancelled());
      return;
    }
    if (filter_) {
      filter_(query_result_);
    }
    if (query_result_.empty()) {
      download_job_->Finish(typename DownloadJob::Response(PrefetchResult{}));
      return;
    }
    StartDownloads();
  }

  /// Whether the query stage as a whole failed: here, any query error.
  virtual bool HasFailed() const { return !errors_.empty(); }

 protected:
  // For the failure tests of subclasses, which run under the job's mutex.
  std::size_t ErrorCount() const { return errors_.size(); }
  std::uint64_t QueriesTotal() const { return queries_total_; }

 private:
  // Puts a new stage's token in the chain's context before any task of the
  // stage is queued, so that a cancel coming while its tasks are being
  // queued reaches those already running: each task joins the stage before
  // its work begins. Null, the chain answered, when the context was
  // cancelled already.
  std::shared_ptr<CancellationGroup> BeginStage() {
    auto stage = std::make_shared<CancellationGroup>();
    if (!context_.ExecuteOrCancelled([&stage] { return CancellationGroup::TokenOf(stage); },
                                     [this] { download_job_->Finish(client::ApiError::Cancelled()); })) {
      return nullptr;
    }
    return stage;
  }

  // Joins a task's own context to its stage until the answered member goes
  // (the task's work has ended); empty when the stage was cancelled
  // already, and the task's work must not begin.
  static std::optional<CancellationGroup::Member> JoinStage(CancellationGroup& stage,
                                                            client::CancellationContext context) {
    return stage.Join(client::CancellationToken([context]() mutable { context.CancelOperation(); }));
  }

  void ScheduleQueries(const std::shared_ptr<CancellationGroup>& stage, std::vector<QueryType> queries) {
    auto self = this->shared_from_this();
    for (auto& query : queries) {
      const auto token = task_sink_.AddTask(
          [self, stage, query = std::move(query)](client::CancellationContext context) mutable {
            const auto member = JoinStage(*stage, context);
            if (!member) {
              return QueryResponseType(client::ApiError::Cancelled(), client::NetworkStatistics());
            }
            return self->query_(std::move(query), std::move(context));
          },
          [self](QueryResponseType response) { self->CompleteQuery(std::move(response)); }, priority_);
      if (!token) {
        CompleteQuery(QueryResponseType(client::ApiError::Cancelled(), client::NetworkStatistics()));
      }
    }
  }

  // Runs under the job's mutex, after the last query answer.
  void StartDownloads() {
    TESK_LOG_DEBUG("QueryMetadataJob", "Starting download, requests=%zu", query_result_.size());
    download_job_->Initialize(query_result_.size(), query_statistics_);
    const auto stage = BeginStage();
    if (stage && !ScheduleDownloads(stage)) {
      // The downloads already accepted are cancelled; they still report,
      // but the count never reaches zero, so the answer below is the only one.
      context_.CancelOperation();
      download_job_->Finish(client::ApiError::Cancelled());
    }
  }

  // False when the sink refused a download.
  bool ScheduleDownloads(const std::shared_ptr<CancellationGroup>& stage) {
    bool all_accepted = true;
    for (auto& entry : query_result_) {
      auto download_job = download_job_;
      const auto token = task_sink_.AddTask(
          [download_job, stage, handle = std::move(entry.second)](client::CancellationContext context) {
            const auto member = JoinStage(*stage, context);
            if (!member) {
              return DataResponse(client::ApiError::Cancelled(), client::NetworkStatistics());
            }
            return download_job->Download(handle, std::move(context));
          },
          [download_job, item = ItemType(std::move(entry.first))](DataResponse response) {
            download_job->CompleteDownload(item, std::move(response));
          },
          priority_);
      if (!token) {
        all_accepted = false;
      }
    }
    return all_accepted;
  }

  QueryFunc query_;
  FilterFunc filter_;
  std::uint64_t queries_left_ = 0;
  std::uint64_t queries_total_ = 0;
  bool cancelled_ = false;
  QueryResult query_result_{};
  client::NetworkStatistics query_statistics_;
  std::vector<client::ApiError> errors_;
  std::shared_ptr<DownloadJob> download_job_;
  TaskSink& task_sink_;
  client::CancellationContext context_;
  std::uint32_t priority_;
  std::mutex mutex_;
};

}  // namespace tesk::dataservice::read
