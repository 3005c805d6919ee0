#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tesk::dataservice::read::model {

/// A catalog, named by its VKN text, at one version.
class CatalogVersion {
 public:
  CatalogVersion() = default;
  CatalogVersion(std::string vkn, std::int64_t version) : vkn_(std::move(vkn)), version_(version) {}

  const std::string& GetVkn() const { return vkn_; }
  void SetVkn(std::string value) { vkn_ = std::move(value); }

  std::int64_t GetVersion() const { return version_; }
  void SetVersion(std::int64_t value) { version_ = value; }

 private:
  std::string vkn_;
  std::int64_t version_ = 0;
};

}  // namespace tesk::dataservice::read::model
