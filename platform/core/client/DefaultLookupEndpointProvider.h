#pragma once

#include <string>

namespace tesk::client {

/// The base URL of the lookup service of a partition, compared exactly; the
/// empty text for an unknown partition or one whose service is not
/// configured.
class DefaultLookupEndpointProvider {
 public:
  std::string operator()(const std::string& partition) const;
};

}  // namespace tesk::client
