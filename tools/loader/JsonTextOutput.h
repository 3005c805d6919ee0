#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <exception>
#include <string>

namespace sorv::maps::ulvo {

/// The text protobuf's JSON printer writes, kept in a string that grows as
/// the printer asks for room.
///
/// When the string cannot grow (out of memory), Next answers false, as a
/// full device does, instead of letting the exception unwind through the
/// printer: its output stream, destroyed on the way, would flush into
/// memory it no longer owns. The printer then writes nothing more and still
/// answers OK, so a caller must ask Failure before it uses the text, and
/// rethrow what it holds.
///
/// One printer at a time; not thread-safe.
class JsonTextOutput final : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  JsonTextOutput() = default;
  JsonTextOutput(const JsonTextOutput&) = delete;
  JsonTextOutput& operator=(const JsonTextOutput&) = delete;

  bool Next(void** data, int* size) override;
  void BackUp(int count) override;
  std::int64_t ByteCount() const override;

  /// What stopped the text from growing (std::bad_alloc), or null while
  /// nothing did; once set, the text is cut and Next answers false.
  std::exception_ptr Failure() const { return failure_; }

  /// The text written so far; whole only when Failure is null.
  std::string& Text() { return text_; }

 private:
  std::string text_;
  std::exception_ptr failure_;
};

}  // namespace sorv::maps::ulvo
