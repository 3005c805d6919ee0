#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// A checked HTTP/1.x request head: the request line and the header lines,
/// as read from a client that may send any bytes.
struct RequestHead {
  /// Method, target, path and header lines; no body, no connection index.
  RecordedRequest request;
  /// The Content-Length, 0 without one.
  std::uint64_t body_length = 0;
  /// "Connection: close" was sent.
  bool close = false;
  /// "Expect: 100-continue" was sent.
  bool expect_continue = false;
};

/// Reads a request head: `head` runs up to, not including, the blank line
/// that ends it. Nothing if the head is malformed: a request line other than
/// "<token> <target> HTTP/1.0|1.1", a target not in origin form ("/..."),
/// absolute form ("http://host/...", as proxies receive it) or "*", control
/// bytes, a header line without a token name and ':', folded
/// lines, a Content-Length that is not one decimal number (or differs
/// between repeats), or a Transfer-Encoding (request bodies must carry a
/// length). Never throws past an allocation failure; pure.
std::optional<RequestHead> ParseRequestHead(std::string_view head);

}  // namespace tesk::test
