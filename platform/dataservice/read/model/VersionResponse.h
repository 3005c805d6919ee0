#pragma once

#include <cstdint>

namespace tesk::dataservice::read::model {

/// The latest version of a catalog.
class VersionResponse {
 public:
  std::int64_t GetVersion() const { return version_; }
  void SetVersion(std::int64_t value) { version_ = value; }

 private:
  std::int64_t version_ = 0;
};

}  // namespace tesk::dataservice::read::model
