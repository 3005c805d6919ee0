#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tesk::test {

/// Captures the console log lines and the debugger-output pieces for its
/// lifetime. Only one capture may be active at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Complete console lines written so far, without their newlines.
  std::vector<std::string> Lines() const;

  /// Every piece handed to the debugger output so far, in order.
  std::vector<std::string> DebugPieces() const;

  /// Waits until some console line satisfies `predicate`; answers it, or ""
  /// after `timeout`.
  std::string WaitForLine(const std::function<bool(const std::string&)>& predicate,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// Whether some console line contains `text`.
  bool Contains(const std::string& text) const;

  class Buffer;

 private:
  std::shared_ptr<Buffer> buffer_;
};

}  // namespace tesk::test
