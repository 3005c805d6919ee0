// Response header blocks come from any server: the line split and the
// status, length and range readers must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/http/ResponseHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view block(reinterpret_cast<const char*>(data), size);
  const tesk::http::ResponseHeaders headers(block);
  std::size_t total = 0;
  headers.ForEach([&](std::string_view name, std::string_view value) {
    // Both views lie inside the block, and a name is never empty.
    if (name.empty() || name.data() < block.data() || value.data() + value.size() > block.data() + block.size()) {
      __builtin_trap();
    }
    total += name.size() + value.size();
  });
  const std::int32_t status = headers.StatusCode();
  if (status != -1 && (status < 0 || status > 999)) {
    __builtin_trap();
  }
  total += headers.ContentLength() + headers.ContentRangeOffset();
  total += static_cast<std::size_t>(headers.Find("Content-Encoding").has_value());
  // The readers on their own, over the whole input as one value.
  total += tesk::http::ResponseHeaders::ParseContentLength(block);
  total += tesk::http::ResponseHeaders::ParseContentRangeOffset(block);
  total += static_cast<std::size_t>(tesk::http::ResponseHeaders::SplitLine(block).has_value());
  // Keeps the reads from being optimised away.
  static volatile std::size_t sink = 0;
  sink = sink + total;
  return 0;
}
