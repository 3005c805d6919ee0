#include "mapsdk/decoder/ParsedLayerName.h"

#include <limits>

namespace quellan::decoder {

ParsedLayerName ParseLayerName(const std::string& key) {
  std::size_t start = key.size();
  while (start > 0 && key[start - 1] >= '0' && key[start - 1] <= '9') {
    --start;
  }
  if (start == 0 || key[start - 1] != '-') {
    return {};
  }
  std::uint64_t level = 0;
  for (std::size_t i = start; i < key.size(); ++i) {
    level = level * 10 + static_cast<std::uint64_t>(key[i] - '0');
    // A wrapped level could turn a bad key into a valid one: refuse it.
    if (level > std::numeric_limits<std::uint32_t>::max()) {
      return {};
    }
  }
  return {key.substr(0, start - 1), static_cast<std::uint32_t>(level)};
}

}  // namespace quellan::decoder
