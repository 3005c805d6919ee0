/*
 * Plain record of one dependency, filled by the JSON reader, which sets the version to 0 and the
 * text to empty when their members are absent.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tesk::dataservice::read::model {

/// A catalog that one catalog version depends on.
class VersionDependency {
 public:
  bool IsDirect() const { return direct_; }
  void SetDirect(bool value) { direct_ = value; }

  const std::string& GetVkn() const { return vkn_; }
  void SetVkn(std::string value) { vkn_ = std::move(value); }

  std::int64_t GetVersion() const { return version_; }
  void SetVersion(std::int64_t value) { version_ = value; }

 private:
  // When read from JSON, true only for the literal true.
  bool direct_ = false;
  std::string vkn_;
  std::int64_t version_ = 0;
};

}  // namespace tesk::dataservice::read::model
