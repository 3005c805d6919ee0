#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// How a loopback HTTP service listens and what it bounds. The defaults suit
/// tests: an ephemeral port, generous bounds, every request recorded.
struct LoopbackHttpServerSettings {
  /// Called on the connection's thread once an answer went out (or failed
  /// to): the request as far as it was read and the status sent. A request
  /// whose head could not be read arrives with an empty method.
  using AnswerObserver = std::function<void(const RecordedRequest& request, int status)>;

  /// The port on 127.0.0.1; 0 lets the system pick a free one.
  std::uint16_t port = 0;
  /// Largest request head (request line and headers) accepted; a longer one
  /// is answered 431 and the connection closed.
  std::size_t max_head_bytes = 1024 * 1024;
  /// Largest request body accepted; a longer one is answered 413 and the
  /// connection closed.
  std::size_t max_body_bytes = 512 * 1024 * 1024;
  /// How long a connection may stay silent (neither sending nor reading)
  /// before it is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  /// Connections served at once; further ones wait in the listen queue until
  /// one ends. 0: no cap.
  std::size_t max_connections = 0;
  /// Keeps every request for Requests(); off for a long-running service.
  bool record_requests = true;
  /// Told each request's status just before its answer is sent, so whoever
  /// has an answer finds it noted.
  AnswerObserver on_answer;
};

}  // namespace tesk::test
