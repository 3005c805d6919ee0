#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/client/FetchOptions.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::dataservice::read {

/// Asks for the blob of one partition, named either by its partition id or
/// by its data handle. A data handle may come with the size its metadata
/// gives: the download then ends once it runs well past that size, as a
/// download by partition id does with the size of the partition's metadata.
class DataRequest {
 public:
  const std::optional<std::string>& GetPartitionId() const { return partition_id_; }
  DataRequest& WithPartitionId(std::optional<std::string> value) {
    partition_id_ = std::move(value);
    return *this;
  }

  const std::optional<std::string>& GetDataHandle() const { return data_handle_; }
  DataRequest& WithDataHandle(std::optional<std::string> value) {
    data_handle_ = std::move(value);
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  DataRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  client::FetchOptions GetFetchOption() const { return fetch_option_; }
  DataRequest& WithFetchOption(client::FetchOptions value) {
    fetch_option_ = value;
    return *this;
  }

  const std::optional<std::int64_t>& GetDataSize() const { return data_size_; }
  DataRequest& WithDataSize(std::optional<std::int64_t> value) {
    data_size_ = value;
    return *this;
  }

  std::uint32_t GetPriority() const { return priority_; }
  DataRequest& WithPriority(std::uint32_t value) {
    priority_ = value;
    return *this;
  }

 private:
  std::optional<std::string> partition_id_;
  std::optional<std::string> data_handle_;
  std::optional<std::string> billing_tag_;
  std::optional<std::int64_t> data_size_;
  client::FetchOptions fetch_option_ = client::OnlineIfNotFound;
  std::uint32_t priority_ = thread::TaskScheduler::kDefaultPriority;
};

}  // namespace tesk::dataservice::read
