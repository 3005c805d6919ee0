#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tesk::dataservice::read {

/// A catalog, by its resource-name text, at the version a compatible
/// version must share.
struct CatalogDependency {
  CatalogDependency() = default;
  CatalogDependency(std::string catalog_vkn, std::int64_t catalog_version)
      : vkn(std::move(catalog_vkn)), version(catalog_version) {}

  std::string vkn;
  std::int64_t version = 0;
};

}  // namespace tesk::dataservice::read
