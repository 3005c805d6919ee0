#include "platform/core/http/DefaultNetwork.h"

#include <algorithm>

#include "platform/core/utils/HeaderUtils.h"

namespace tesk::http {
namespace {

// A copy of `request` with other headers: a request only appends headers.
NetworkRequest WithHeaders(const NetworkRequest& request, Headers headers) {
  NetworkRequest edited(request.GetUrl());
  edited.SetVerb(request.GetVerb()).SetBody(request.GetBody()).SetSettings(request.GetSettings());
  for (auto& [name, value] : headers) {
    edited.AddHeader(std::move(name), std::move(value));
  }
  return edited;
}

}  // namespace

DefaultNetwork::DefaultNetwork(std::shared_ptr<Network> network) : network_(std::move(network)) {}

DefaultNetwork::~DefaultNetwork() {
  // First, while the counters still exist: a network torn down here delivers
  // its pending completions now, and they are counted.
  network_.reset();
}

SendOutcome DefaultNetwork::Send(NetworkRequest request, Payload payload, Callback callback,
                                 HeaderCallback header_callback, DataCallback data_callback) {
  {
    std::lock_guard<std::mutex> lock(headers_mutex_);
    if (!user_agent_.empty()) {
      static const std::string kUserAgent = "User-Agent";
      Headers headers = request.GetHeaders();
      const auto agent = std::find_if(headers.begin(), headers.end(), [](const Header& header) {
        return utils::EqualsIgnoreCase(header.first, kUserAgent);
      });
      if (agent != headers.end()) {
        agent->second.append(" ").append(user_agent_);
        request = WithHeaders(request, std::move(headers));
      } else {
        request.AddHeader(kUserAgent, user_agent_);
      }
    }
    for (const auto& [name, value] : default_headers_) {
      request.AddHeader(name, value);
    }
  }
  const std::uint8_t bucket = current_bucket_.load();
  {
    // The bucket's counters are made here, where a failure is the caller's
    // to hear: counting the completion then needs no memory, also when it
    // comes from a tear-down that has none.
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    statistics_.try_emplace(bucket);
  }
  Callback counting = [this, bucket, callback = std::move(callback)](NetworkResponse response) {
    Count(bucket, response);
    if (callback) {
      callback(std::move(response));
    }
  };
  return network_->Send(std::move(request), std::move(payload), std::move(counting), std::move(header_callback),
                        std::move(data_callback));
}

void DefaultNetwork::Cancel(RequestId id) { network_->Cancel(id); }

void DefaultNetwork::SetDefaultHeaders(Headers headers) {
  std::lock_guard<std::mutex> lock(headers_mutex_);
  default_headers_ = std::move(headers);
  user_agent_ = utils::ExtractUserAgent(default_headers_);
}

void DefaultNetwork::SetCurrentBucket(std::uint8_t bucket_id) { current_bucket_.store(bucket_id); }

Network::Statistics DefaultNetwork::GetStatistics(std::uint8_t bucket_id) {
  std::lock_guard<std::mutex> lock(statistics_mutex_);
  const auto found = statistics_.find(bucket_id);
  return found != statistics_.end() ? found->second : Statistics();
}

void DefaultNetwork::Count(std::uint8_t bucket_id, const NetworkResponse& response) {
  std::lock_guard<std::mutex> lock(statistics_mutex_);
  const auto found = statistics_.find(bucket_id);
  if (found == statistics_.end()) {
    return;
  }
  Statistics& statistics = found->second;
  ++statistics.total_requests;
  if (response.GetStatus() < 200 || response.GetStatus() > 399) {
    ++statistics.failed_requests;
  }
  statistics.bytes_downloaded += response.GetBytesDownloaded();
  statistics.bytes_uploaded += response.GetBytesUploaded();
}

}  // namespace tesk::http
