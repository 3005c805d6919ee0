/*
 * Owns the list read from the JSON member "versions", in the order of the array; a body without
 * such an array gives an empty list.
 */
#pragma once

#include <utility>
#include <vector>

#include "platform/dataservice/read/model/VersionInfo.h"

namespace tesk::dataservice::read::model {

/// A list of catalog versions.
class VersionInfos {
 public:
  const std::vector<VersionInfo>& GetVersions() const { return versions_; }
  void SetVersions(std::vector<VersionInfo> value) { versions_ = std::move(value); }

 private:
  std::vector<VersionInfo> versions_;
};

}  // namespace tesk::dataservice::read::model
