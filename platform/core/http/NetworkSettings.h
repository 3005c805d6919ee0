#pragma once

#include <cstdint>
#include <utility>

#include "platform/core/http/NetworkProxySettings.h"

namespace tesk::http {

/// Time-outs, proxy and answer ceiling of one request.
class NetworkSettings {
 public:
  /// Well above any real bundle, so that only a broken or hostile answer
  /// reaches it, yet a bound on what one answer can make the client hold.
  static constexpr std::uint64_t kDefaultMaxResponseSize = 256ull * 1024 * 1024;

  /// Limits name resolution and connecting, in milliseconds.
  NetworkSettings& SetConnectionTimeout(std::int64_t milliseconds) {
    connection_timeout_ms_ = milliseconds;
    return *this;
  }
  /// Limits sending the request and each wait for response data, in
  /// milliseconds.
  NetworkSettings& SetTransferTimeout(std::int64_t milliseconds) {
    transfer_timeout_ms_ = milliseconds;
    return *this;
  }
  /// The most body bytes the answer may deliver, counted after decoding (a
  /// compressed answer counts what it expands to). The first bytes past it
  /// end the request with kResponseTooLargeError; they are never delivered.
  NetworkSettings& SetMaxResponseSize(std::uint64_t bytes) {
    max_response_size_ = bytes;
    return *this;
  }
  NetworkSettings& SetProxySettings(NetworkProxySettings settings) {
    proxy_settings_ = std::move(settings);
    return *this;
  }

  std::int64_t GetConnectionTimeout() const { return connection_timeout_ms_; }
  std::int64_t GetTransferTimeout() const { return transfer_timeout_ms_; }
  std::uint64_t GetMaxResponseSize() const { return max_response_size_; }
  const NetworkProxySettings& GetProxySettings() const { return proxy_settings_; }

 private:
  std::int64_t connection_timeout_ms_ = 60000;
  std::int64_t transfer_timeout_ms_ = 30000;
  std::uint64_t max_response_size_ = kDefaultMaxResponseSize;
  NetworkProxySettings proxy_settings_;
};

}  // namespace tesk::http
