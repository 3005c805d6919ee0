#include "platform/core/client/DefaultLookupEndpointProvider.h"

#include <string_view>

namespace tesk::client {
namespace {

struct PartitionEndpoint {
  std::string_view partition;
  std::string_view base_url;
};

// The hosts of the platform's own lookup services are deployment
// configuration; an entry left empty answers like an unknown partition.
constexpr PartitionEndpoint kLookupEndpoints[] = {
    {"varnok", ""},
    {"varnok-dev", ""},
    {"varnok-cn", ""},
    {"varnok-cn-dev", ""},
    {"local", "http://127.0.0.1:31005/lookup/v1"},
};

}  // namespace

std::string DefaultLookupEndpointProvider::operator()(const std::string& partition) const {
  for (const PartitionEndpoint& endpoint : kLookupEndpoints) {
    if (endpoint.partition == partition) {
      return std::string(endpoint.base_url);
    }
  }
  return {};
}

}  // namespace tesk::client
