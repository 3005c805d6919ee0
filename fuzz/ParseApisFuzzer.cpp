// Lookup answers come from any server: the JSON reader must take any bytes
// and answer either entries or its parse error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/client/ParseApis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto parsed = tesk::client::ParseApis(body, 60);
  std::size_t total = 0;
  if (parsed.IsSuccessful()) {
    if (parsed.GetResult().max_age != 60) {
      __builtin_trap();
    }
    for (const tesk::client::Api& api : parsed.GetResult().apis) {
      total += api.GetApi().size() + api.GetVersion().size() + api.GetBaseUrl().size();
      for (const auto& [name, value] : api.GetParameters()) {
        total += name.size() + value.size();
      }
    }
    // Strings come out of the input: they cannot be longer than it.
    if (total > size) {
      __builtin_trap();
    }
  } else if (parsed.GetError().GetMessage() != "Fail parsing response.") {
    __builtin_trap();
  }
  static volatile std::size_t sink = 0;
  sink = sink + total;
  return 0;
}
