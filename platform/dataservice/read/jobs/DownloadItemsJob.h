#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::dataservice::read {

/// The download stage of a prefetch: counts the finished items, collects
/// their results and byte counts, reports progress after every item and
/// gives the one final answer. Shared by the stage's tasks; every
/// completion runs under the job's mutex, and so do the append function,
/// the status callback and the final callback (none may call back into the
/// job).
template <typename ItemType, typename PrefetchResult, typename PrefetchStatusType>
class DownloadItemsJob {
 public:
  using DownloadFunc = std::function<DataResponse(const std::string&, client::CancellationContext)>;
  using AppendResultFunc = std::function<void(DataResponse, const ItemType&, PrefetchResult&)>;
  using Response = client::ApiResponse<PrefetchResult, client::ApiError>;
  using Callback = std::function<void(Response)>;
  using StatusCallback = std::function<void(PrefetchStatusType)>;

  DownloadItemsJob(DownloadFunc download, AppendResultFunc append_result, Callback callback,
                   StatusCallback status_callback)
      : download_(std::move(download)),
        append_result_(std::move(append_result)),
        callback_(std::move(callback)),
        status_callback_(std::move(status_callback)) {}

  DownloadItemsJob(const DownloadItemsJob&) = delete;
  DownloadItemsJob& operator=(const DownloadItemsJob&) = delete;

  /// Fetches the data behind one handle; runs on a download task.
  DataResponse Download(const std::string& data_handle, client::CancellationContext context) const {
    return download_(data_handle, std::move(context));
  }

  /// Sets the number of items and the bytes of the query stage, before the
  /// first download is scheduled.
  void Initialize(std::uint64_t total, const client::NetworkStatistics& query_statistics) {
    std::lock_guard<std::mutex> lock(mutex_);
    downloads_left_ = total;
    downloads_total_ = total;
    statistics_ = query_statistics;
  }

  /// The answer of one item's download. After the final answer has gone
  /// (the chain was cancelled while downloads were still running) the item
  /// is only counted: its caller may already have torn down what the append
  /// function and the status callback touch.
  void CompleteDownload(const ItemType& item, DataResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    statistics_ += response.GetPayload();
    if (response.IsSuccessful()) {
      ++succeeded_;
    } else {
      ++failed_;
    }
    if (downloads_left_ > 0) {
      --downloads_left_;
    }
    if (finished_) {
      return;
    }
    append_result_(std::move(response), item, result_);
    if (status_callback_) {
      status_callback_(PrefetchStatusType{succeeded_ + failed_, downloads_total_,
                                          statistics_.GetBytesUploaded() + statistics_.GetBytesDownloaded()});
    }
    if (downloads_left_ == 0) {
      TESK_LOG_DEBUG("DownloadItemsJob", "Download complete, succeeded=%zu, failed=%zu",
                     static_cast<std::size_t>(succeeded_), static_cast<std::size_t>(failed_));
      FinishLocked(Response(std::move(result_)));
    }
  }

  /// Gives the final answer; only the first call has an effect.
  void Finish(Response response) {
    std::lock_guard<std::mutex> lock(mutex_);
    FinishLocked(std::move(response));
  }

 private:
  void FinishLocked(Response response) {
    if (finished_) {
      return;
    }
    finished_ = true;
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    if (callback) {
      callback(std::move(response));
    }
  }

  DownloadFunc download_;
  AppendResultFunc append_result_;
  Callback callback_;
  StatusCallback status_callback_;
  std::uint64_t downloads_left_ = 0;
  std::uint64_t downloads_total_ = 0;
  std::uint64_t succeeded_ = 0;
  std::uint64_t failed_ = 0;
  client::NetworkStatistics statistics_;
  PrefetchResult result_{};
  bool finished_ = false;
  std::mutex mutex_;
};

}  // namespace tesk::dataservice::read
