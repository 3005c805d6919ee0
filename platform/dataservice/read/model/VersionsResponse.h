/*
 * Owns the entries read from the JSON member "versions"; each entry carries its own list of shared
 * dependencies, held by value.
 */
#pragma once

#include <utility>
#include <vector>

#include "platform/dataservice/read/model/CompatibleVersion.h"

namespace tesk::dataservice::read::model {

/// The compatible versions of a catalog.
class VersionsResponse {
 public:
  const std::vector<CompatibleVersion>& GetVersions() const { return versions_; }
  void SetVersions(std::vector<CompatibleVersion> value) { versions_ = std::move(value); }

 private:
  std::vector<CompatibleVersion> versions_;
};

}  // namespace tesk::dataservice::read::model
