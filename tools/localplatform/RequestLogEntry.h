#pragma once

#include <string>

namespace tesk::localplatform {

/// One answered request in the service's request log. The log never holds
/// a header value: no secret, signature or token reaches it.
struct RequestLogEntry {
  /// Empty for input that could not be read as a request.
  std::string method;
  /// The request target as received, query included.
  std::string target;
  int status = 0;
  /// A bearer token that the service issued and that had not expired came
  /// with the request.
  bool valid_bearer = false;

  /// "<method> <target> <status> bearer=yes|no"; "-" for an empty method.
  std::string ToLine() const;
};

}  // namespace tesk::localplatform
