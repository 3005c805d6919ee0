#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "platform/core/client/NetworkStatistics.h"
#include "platform/core/http/Headers.h"

namespace tesk::client {

/// The outcome of one platform call: the status of its last attempt (or a
/// negative network error code), the body or error text, the response headers
/// in the order received and the bytes of all attempts. Moved, never copied.
class HttpResponse {
 public:
  HttpResponse(std::int32_t status, const std::string& response) : status_(status), response_(response) {}
  HttpResponse(std::int32_t status, std::stringstream&& response, http::Headers headers)
      : status_(status), response_(std::move(response)), headers_(std::move(headers)) {}

  HttpResponse(HttpResponse&&) = default;
  HttpResponse& operator=(HttpResponse&&) = default;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  virtual ~HttpResponse() = default;

  std::int32_t GetStatus() const { return status_; }

  std::stringstream& GetRawResponse() { return response_; }
  const std::stringstream& GetRawResponse() const { return response_; }
  std::string GetResponseAsString() const { return response_.str(); }

  const http::Headers& GetHeaders() const { return headers_; }

  const NetworkStatistics& GetNetworkStatistics() const { return network_statistics_; }
  void SetNetworkStatistics(const NetworkStatistics& statistics) { network_statistics_ = statistics; }

 private:
  std::int32_t status_;
  std::stringstream response_;
  http::Headers headers_;
  NetworkStatistics network_statistics_;
};

}  // namespace tesk::client
