#pragma once

#include <cstdint>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/http/Headers.h"
#include "platform/core/http/HttpVerb.h"
#include "platform/core/http/NetworkSettings.h"

namespace tesk::http {

/// One HTTP request: verb, absolute URL, headers in sending order, an
/// optional shared body and its settings.
class NetworkRequest {
 public:
  using RequestBodyType = std::shared_ptr<const std::vector<std::uint8_t>>;

  explicit NetworkRequest(std::string url) : url_(std::move(url)) {}

  NetworkRequest& SetVerb(HttpVerb verb) {
    verb_ = verb;
    return *this;
  }
  NetworkRequest& SetUrl(std::string url) {
    url_ = std::move(url);
    return *this;
  }
  /// Appends one header; names may repeat.
  NetworkRequest& AddHeader(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  /// Shares the body; the bytes are never copied.
  NetworkRequest& SetBody(RequestBodyType body) {
    body_ = std::move(body);
    return *this;
  }
  NetworkRequest& SetSettings(NetworkSettings settings) {
    settings_ = std::move(settings);
    return *this;
  }

  HttpVerb GetVerb() const { return verb_; }
  const std::string& GetUrl() const { return url_; }
  const Headers& GetHeaders() const { return headers_; }
  RequestBodyType GetBody() const { return body_; }
  const NetworkSettings& GetSettings() const { return settings_; }

 private:
  HttpVerb verb_ = HttpVerb::kGet;
  std::string url_;
  Headers headers_;
  RequestBodyType body_;
  NetworkSettings settings_;
};

}  // namespace tesk::http
