#pragma once

#include <cstdint>
#include <string>

namespace quellan::decoder {

/// A layer key "name-level" split into its parts. An empty name means the
/// key did not parse.
struct ParsedLayerName {
  std::string name;
  std::uint32_t level = 0;
};

/// Splits at the '-' directly before the trailing decimal digits, so a name
/// may hold hyphens itself. A key with no such '-', or whose digits do not
/// fit in 32 bits, gives an empty name.
ParsedLayerName ParseLayerName(const std::string& key);

}  // namespace quellan::decoder
