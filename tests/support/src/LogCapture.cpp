#include "tests/support/LogCapture.h"

#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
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

// The text of one capture; the logger may write it while a test reads it.
class LogCapture::Buffer {
 public:
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  // A piece that cannot be kept (the writing thread's allocations are
  // refused) is dropped: an exception out of here would leave the log
  // stream failed, and every later capture of the process empty.
  void Append(const char* data, std::size_t count) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      text_.append(data, count);
    } catch (const std::bad_alloc&) {
    }
  }

  std::vector<std::string> debug_pieces;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

namespace {

// Installed in front of std::clog's own buffer while the program starts, and
// never removed. The logger writes the stream under its own lock, which a test
// cannot take, so once threads may log nothing here touches the stream itself
// (neither its buffer pointer nor its error state): a capture only attaches and
// detaches its text here, under this buffer's mutex.
//
// It never reports a failed write. A stream that saw one refuses every later
// write, so a test that closes or redirects the real stream would leave every
// later capture empty.
class ForwardingBuffer : public std::streambuf {
 public:
  explicit ForwardingBuffer(std::streambuf* original) : original_(original) {}

  void Attach(std::shared_ptr<LogCapture::Buffer> capture) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = std::move(capture);
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) {
      return ch;
    }
    const char c = static_cast<char>(ch);
    std::lock_guard<std::mutex> lock(mutex_);
    if (capture_) {
      capture_->Append(&c, 1);
    } else {
      original_->sputc(c);
    }
    return ch;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capture_) {
      capture_->Append(data, static_cast<std::size_t>(count));
    } else {
      original_->sputn(data, count);
    }
    return count;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_) {
      original_->pubsync();
    }
    return 0;
  }

 private:
  std::mutex mutex_;
  std::streambuf* original_;
  std::shared_ptr<LogCapture::Buffer> capture_;
};

ForwardingBuffer& Forwarder() {
  static ForwardingBuffer* forwarder = [] {
    auto* installed = new ForwardingBuffer(std::clog.rdbuf());
    std::clog.rdbuf(installed);
    return installed;
  }();
  return *forwarder;
}

// Static initialisation runs before main, while no thread can log yet.
[[maybe_unused]] const bool g_forwarder_installed = (Forwarder(), true);

}  // namespace

LogCapture::LogCapture() : buffer_(std::make_shared<Buffer>()) {
  Forwarder().Attach(buffer_);
  std::lock_guard<std::mutex> lock(g_debug_mutex);
  g_debug_pieces = &buffer_->debug_pieces;
  os::SetDebugOutputSink(&CaptureDebugPiece);
}

LogCapture::~LogCapture() {
  Forwarder().Attach(nullptr);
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
