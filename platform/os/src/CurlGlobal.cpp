#include "platform/os/src/CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace tesk::os {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  // Never cleaned up: other threads may still hold handles at exit.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tesk::os
