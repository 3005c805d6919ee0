#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesk::test {

/// What the loopback service answers to one request. By default: the status
/// and body given, framed by a Content-Length, on a connection kept alive.
struct LoopbackAnswer {
  explicit LoopbackAnswer(int status_code = 200, std::string body_text = {})
      : status(status_code), body(std::make_shared<const std::string>(std::move(body_text))) {}

  /// Adds a header line; a "Content-Length" given here replaces the service's own.
  LoopbackAnswer& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  /// Adds a header line sent exactly as given (without its line break), for
  /// answers that other helpers would write differently.
  LoopbackAnswer& RawHeaderLine(std::string line) {
    headers.emplace_back(std::move(line), std::string());
    raw_lines.push_back(headers.size() - 1);
    return *this;
  }
  /// Frames the body as chunks of at most `size` bytes.
  LoopbackAnswer& Chunked(std::size_t size = 4096) {
    chunk_size = size;
    return *this;
  }
  /// Sends the body gzip-compressed, with "Content-Encoding: gzip" and the
  /// compressed size as its Content-Length.
  LoopbackAnswer& Gzip() {
    gzip = true;
    return *this;
  }
  /// Announces `length` bytes, sends the body (shorter), then closes.
  LoopbackAnswer& AnnounceLength(std::uint64_t length) {
    announced_length = length;
    return *this;
  }
  /// Sends the body `times` times over, as one body: a large answer from a
  /// small string. The length announced is that of the whole, unless
  /// AnnounceLength says otherwise.
  LoopbackAnswer& Repeat(std::uint64_t times) {
    repeat = times;
    return *this;
  }
  /// Stays silent this long before answering.
  LoopbackAnswer& Delay(std::chrono::milliseconds silence) {
    delay = silence;
    return *this;
  }
  /// Never answers; the connection closes when the service stops (or after a
  /// minute).
  LoopbackAnswer& Hang() {
    hang = true;
    return *this;
  }
  /// Sends the body one byte at a time, pausing this long before each.
  LoopbackAnswer& Trickle(std::chrono::milliseconds pause) {
    trickle = pause;
    return *this;
  }
  /// Sends "Connection: close" and closes after the answer.
  LoopbackAnswer& Close() {
    close = true;
    return *this;
  }

  int status;
  /// Shared, so that answering a large body many times copies nothing.
  std::shared_ptr<const std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
  /// Indexes into `headers` of the lines to send as they are.
  std::vector<std::size_t> raw_lines;
  std::size_t chunk_size = 0;
  bool gzip = false;
  std::optional<std::uint64_t> announced_length;
  std::uint64_t repeat = 1;
  std::chrono::milliseconds delay{0};
  bool hang = false;
  std::chrono::milliseconds trickle{0};
  bool close = false;
};

}  // namespace tesk::test
