#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dataservice/read/CatalogDependency.h"

namespace tesk::dataservice::read {

/// Asks for the catalog versions compatible with a set of dependencies.
class CompatibleVersionsRequest {
 public:
  const std::vector<CatalogDependency>& GetDependencies() const { return dependencies_; }
  CompatibleVersionsRequest& WithDependencies(std::vector<CatalogDependency> value) {
    dependencies_ = std::move(value);
    return *this;
  }

  std::int32_t GetLimit() const { return limit_; }
  CompatibleVersionsRequest& WithLimit(std::int32_t value) {
    limit_ = value;
    return *this;
  }

 private:
  std::vector<CatalogDependency> dependencies_;
  std::int32_t limit_ = 0;
};

}  // namespace tesk::dataservice::read
