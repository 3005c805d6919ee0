// Cache-control values come from any server. The input is a header block:
// one "name: value" per line, or the whole input as a cache-control value
// when it has no colon.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/client/GetMaxAge.h"
#include "platform/core/utils/HeaderUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tesk::http::Headers headers;
  if (input.find(':') == std::string_view::npos) {
    headers.emplace_back("Cache-Control", std::string(input));
  }
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    }
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }
  const std::optional<std::int32_t> max_age = tesk::client::GetMaxAge(headers);
  if (max_age) {
    // A value needs a cache-control header whose value holds the marker.
    bool marked = false;
    for (const auto& [name, value] : headers) {
      if (tesk::utils::EqualsIgnoreCase(name, "cache-control")) {
        marked = tesk::utils::FindIgnoreCase(value, "max-age=").has_value();
        break;
      }
    }
    if (!marked) {
      __builtin_trap();
    }
  }
  static volatile std::int64_t sink = 0;
  sink = sink + max_age.value_or(0);
  return 0;
}
