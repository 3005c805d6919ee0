// The local platform service answers any client on the machine: the catalog
// routes (path segments, query parameters, the tile ids and depths of the
// quad-key route, the compatibles body) and the token route's body reader
// must take any request. The input is the method, the request target and
// the highest visible version on three lines, then the body; an empty
// version line shows every version.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/LocalPlatformFuzzSupport.h"
#include "tools/localplatform/src/TokenRequestBody.h"

namespace {

using tesk::localplatform::CatalogFolder;
using tesk::localplatform::RequestTarget;
using tesk::localplatform::detail::CatalogRoutes;

// The next line of `rest` (without its "\n"), taken off `rest`.
std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

const CatalogFolder& Folder() {
  static const CatalogFolder folder = [] {
    std::string error;
    auto loaded = CatalogFolder::Load(tesk::fuzz::LocalCatalogFolderPath(), error);
    if (!loaded) {
      __builtin_trap();
    }
    return std::move(*loaded);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string method(TakeLine(rest));
  const std::string_view target_text = TakeLine(rest);
  const std::string_view visible_text = TakeLine(rest);
  const std::string body(rest);

  std::int64_t visible_up_to = std::numeric_limits<std::int64_t>::max();
  std::from_chars(visible_text.data(), visible_text.data() + visible_text.size(), visible_up_to);

  if (const auto target = RequestTarget::Parse(target_text)) {
    const CatalogRoutes routes(Folder(), visible_up_to, "http://127.0.0.1:31005");
    tesk::fuzz::RouteCatalogRequest(routes, method, *target, body);
  }

  // The token route's body, read on its own: a granted lifetime lies
  // between 1 second and the longest one.
  constexpr std::int64_t kLongest = 3600;
  const auto asked = tesk::localplatform::detail::ReadTokenRequestBody(body, kLongest);
  if (!asked.refusal && (asked.lifetime < 1 || asked.lifetime > kLongest)) {
    __builtin_trap();
  }
  return 0;
}
