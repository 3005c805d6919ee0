#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/client/FetchOptions.h"

namespace tesk::dataservice::read {

/// Asks for a catalog's latest version. The start version (-1 for none)
/// counts only for a cache-only read, as a version the caller knows of.
class CatalogVersionRequest {
 public:
  std::int64_t GetStartVersion() const { return start_version_; }
  CatalogVersionRequest& WithStartVersion(std::int64_t value) {
    start_version_ = value;
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  CatalogVersionRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

  client::FetchOptions GetFetchOption() const { return fetch_option_; }
  CatalogVersionRequest& WithFetchOption(client::FetchOptions value) {
    fetch_option_ = value;
    return *this;
  }

  /// The request in log lines: "@<start>[$<billing tag>]^<fetch option>".
  std::string CreateKey() const {
    std::string key = "@" + std::to_string(start_version_);
    if (billing_tag_) {
      key += "$" + *billing_tag_;
    }
    return key + "^" + std::to_string(static_cast<std::int32_t>(fetch_option_));
  }

 private:
  std::int64_t start_version_ = -1;
  std::optional<std::string> billing_tag_;
  client::FetchOptions fetch_option_ = client::OnlineIfNotFound;
};

}  // namespace tesk::dataservice::read
