#include "tests/support/LogCapture.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/os/DebugOutput.h"

namespace tesk::test {
namespace {
std::mutex g_debug_mutex;
std::vector<std::string>* g_debug_pieces = nullptr;

void CaptureDebugPiece(const char* text) {
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  if (g_debug_pieces != nullptr) {
    g_debug_pieces->emplace_back(text);
  }
}
}  // namespace

// A stream buffer that may be written by the logger while a test reads it.
class LogCapture::Buffer : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  std::vector<std::string> debug_pieces;

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      std::lock_guard<std::mutex> lock(mutex_);
      text_.push_back(static_cast<char>(ch));
    }
    return ch;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

LogCapture::LogCapture() : buffer_(std::make_unique<Buffer>()) {
  previous_ = std::clog.rdbuf(buffer_.get());
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  g_debug_pieces = &buffer_->debug_pieces;
  os::SetDebugOutputSink(&CaptureDebugPiece);
}

LogCapture::~LogCapture() {
  std::clog.rdbuf(previous_);
  os::SetDebugOutputSink(nullptr);
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  g_debug_pieces = nullptr;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream stream(buffer_->Text());
  std::string line;
  while (std::getline(stream, line)) {
    if (!stream.eof()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> LogCapture::DebugPieces() const {
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  return buffer_->debug_pieces;
}

std::string LogCapture::WaitForLine(const std::function<bool(const std::string&)>& predicate,
                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (const auto& line : Lines()) {
      if (predicate(line)) {
        return line;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool LogCapture::Contains(const std::string& text) const {
  for (const auto& line : Lines()) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace tesk::test
