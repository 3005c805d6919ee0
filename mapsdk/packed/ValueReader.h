#pragma once

namespace google::protobuf::io {
class CodedInputStream;
}

namespace mervane::internal {

/// Turns the value stream of one scalar column into values of type T, one
/// Next call per value. Bad data gives false, never a partial value.
template <typename T>
class ValueReader {
 public:
  ValueReader() = default;
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;
  virtual ~ValueReader() = default;

  /// Sets the reader on the next `length` bytes of `stream`, which it borrows.
  virtual bool Init(google::protobuf::io::CodedInputStream* stream, int length) = 0;
  virtual bool Next(T* out) = 0;
  /// True when the stream holds no further value.
  virtual bool AtEnd() = 0;
};

}  // namespace mervane::internal
