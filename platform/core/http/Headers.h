#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tesk::http {

/// Header name and value.
using Header = std::pair<std::string, std::string>;

/// Headers in the order they were added; a name may occur more than once.
using Headers = std::vector<Header>;

}  // namespace tesk::http
