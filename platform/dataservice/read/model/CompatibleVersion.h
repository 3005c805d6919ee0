#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dataservice/read/model/CatalogVersion.h"

namespace tesk::dataservice::read::model {

/// A catalog version compatible with a set of dependencies, and the
/// dependencies it shares with them.
class CompatibleVersion {
 public:
  std::int64_t GetVersion() const { return version_; }
  void SetVersion(std::int64_t value) { version_ = value; }

  const std::vector<CatalogVersion>& GetSharedDependencies() const { return shared_dependencies_; }
  void SetSharedDependencies(std::vector<CatalogVersion> value) { shared_dependencies_ = std::move(value); }

 private:
  std::int64_t version_ = 0;
  std::vector<CatalogVersion> shared_dependencies_;
};

}  // namespace tesk::dataservice::read::model
