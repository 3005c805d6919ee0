/*
 * Formats one request as a log line, with "-" for an empty method or target.
 */
#include "tools/localplatform/RequestLogEntry.h"

namespace tesk::localplatform {

std::string RequestLogEntry::ToLine() const {
  return (method.empty() ? std::string("-") : method) + " " + (target.empty() ? std::string("-") : target) + " " +
         std::to_string(status) + " bearer=" + (valid_bearer ? "yes" : "no");
}

}  // namespace tesk::localplatform
