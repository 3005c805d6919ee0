/*
 * Sorts answers into those worth another attempt and those that are final; a cancelled call (-5),
 * for one, is final, while 503 is not.
 */
#include "platform/core/client/RetrySettings.h"

namespace tesk::client {

bool DefaultRetryCondition(const HttpResponse& response) {
  const std::int32_t status = response.GetStatus();
  if (status == 429 || (status >= 500 && status <= 599)) {
    return true;
  }
  switch (status) {
    case -1:  // input/output error
    case -4:  // offline
    case -7:  // time-out
    case -8:  // network overload
      return true;
    default:
      return false;
  }
}

}  // namespace tesk::client
