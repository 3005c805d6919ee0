// Request heads and targets come from any client on the machine: the head
// parser of the loopback server core and the service's target splitter must
// take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/support/RequestHead.h"
#include "tools/localplatform/RequestTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  if (const auto head = tesk::test::ParseRequestHead(bytes)) {
    const auto& request = head->request;
    // A parsed head has a method and a target, the path is the target's
    // start, and no line holds a line break.
    if (request.method.empty() || request.target.empty() ||
        request.target.compare(0, request.path.size(), request.path) != 0) {
      __builtin_trap();
    }
    for (const auto& line : request.header_lines) {
      if (line.find_first_of("\r\n") != std::string::npos) {
        __builtin_trap();
      }
      total += line.size();
    }
    total += head->body_length;
    if (const auto target = tesk::localplatform::RequestTarget::Parse(request.target)) {
      total += target->segments.size() + target->query.size();
    }
  }
  // The splitter on its own, over the whole input as one target.
  if (const auto target = tesk::localplatform::RequestTarget::Parse(bytes)) {
    if (target->segments.empty()) {
      __builtin_trap();
    }
    total += target->segments.size() + target->query.size();
  }
  // Keeps the reads from being optimised away.
  static volatile std::size_t sink = 0;
  sink = sink + total;
  return 0;
}
