/*
 * Holds two version bounds and an optional billing tag, set through chained calls that modify the
 * one object.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tesk::dataservice::read {

/// Asks for the versions of a catalog between two versions.
class VersionsRequest {
 public:
  std::int64_t GetStartVersion() const { return start_version_; }
  // Stores the bound as given, without comparing it to the end version.
  VersionsRequest& WithStartVersion(std::int64_t value) {
    start_version_ = value;
    return *this;
  }

  std::int64_t GetEndVersion() const { return end_version_; }
  VersionsRequest& WithEndVersion(std::int64_t value) {
    end_version_ = value;
    return *this;
  }

  const std::optional<std::string>& GetBillingTag() const { return billing_tag_; }
  VersionsRequest& WithBillingTag(std::optional<std::string> value) {
    billing_tag_ = std::move(value);
    return *this;
  }

 private:
  // Both bounds stay -1 until set, and the getters return that -1 unchanged.
  std::int64_t start_version_ = -1;
  std::int64_t end_version_ = -1;
  std::optional<std::string> billing_tag_;
};

}  // namespace tesk::dataservice::read
