#pragma once

#include <cstdint>
#include <utility>

#include "platform/core/http/NetworkProxySettings.h"

namespace tesk::http {

/// Time-outs and proxy of one request.
class NetworkSettings {
 public:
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
  NetworkSettings& SetProxySettings(NetworkProxySettings settings) {
    proxy_settings_ = std::move(settings);
    return *this;
  }

  std::int64_t GetConnectionTimeout() const { return connection_timeout_ms_; }
  std::int64_t GetTransferTimeout() const { return transfer_timeout_ms_; }
  const NetworkProxySettings& GetProxySettings() const { return proxy_settings_; }

 private:
  std::int64_t connection_timeout_ms_ = 60000;
  std::int64_t transfer_timeout_ms_ = 30000;
  NetworkProxySettings proxy_settings_;
};

}  // namespace tesk::http
