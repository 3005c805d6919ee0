#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/http/Network.h"

namespace tesk::http {

/// The network the platform client sends through: it wraps another network,
/// adds the default headers and the default user agent to every request, and
/// counts traffic per statistics bucket when requests complete.
///
/// Its completion wrappers refer to it without owning it: it must be the only
/// holder of the wrapped network, whose completions then all arrive before
/// its statistics go (the wrapped network is released first).
class DefaultNetwork final : public Network {
 public:
  explicit DefaultNetwork(std::shared_ptr<Network> network);
  ~DefaultNetwork() override;

  DefaultNetwork(const DefaultNetwork&) = delete;
  DefaultNetwork& operator=(const DefaultNetwork&) = delete;

  /// Adds the user agent and the default headers, then forwards; the wrapped
  /// network's outcome is returned unchanged.
  SendOutcome Send(NetworkRequest request, Payload payload, Callback callback, HeaderCallback header_callback,
                   DataCallback data_callback) override;
  void Cancel(RequestId id) override;

  /// Stores the headers; the first "User-Agent" among them (any case) is
  /// taken out and becomes the user agent, empty when there is none.
  void SetDefaultHeaders(Headers headers) override;
  /// Requests sent from now on are counted in `bucket_id`.
  void SetCurrentBucket(std::uint8_t bucket_id) override;
  /// A copy of the bucket's counters; an unknown bucket is created with zeros.
  Statistics GetStatistics(std::uint8_t bucket_id) override;

 private:
  void Count(std::uint8_t bucket_id, const NetworkResponse& response);

  std::atomic<std::uint8_t> current_bucket_{0};
  std::mutex statistics_mutex_;
  std::map<std::uint8_t, Statistics> statistics_;
  std::mutex headers_mutex_;
  Headers default_headers_;
  std::string user_agent_;
  std::shared_ptr<Network> network_;
};

}  // namespace tesk::http
