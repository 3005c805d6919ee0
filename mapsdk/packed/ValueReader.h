#pragma once

namespace google::protobuf::io {
class CodedInputStream;
}

namespace mervane::internal {

/// Turns the value stream of one scalar column into values of type T, one
/// Next call per value or a batch per Read call. Bad data gives false, never
/// a partial value.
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
  /// The next `count` values into out[0] to out[count - 1], as `count` calls
  /// of Next would give them; false when any of them cannot be read, and what
  /// `out` holds then is unspecified. Readers override it with a loop that
  /// keeps their state in registers.
  virtual bool Read(T* out, int count) {
    for (int i = 0; i < count; ++i) {
      if (!Next(out + i)) {
        return false;
      }
    }
    return true;
  }
  /// What ReadRepeated did.
  enum class Repeated {
    kRead,     // the values were one value, now read
    kUnknown,  // not known to be one value; nothing was read
    kFailed,   // the values cannot be read, as Read would have found
  };
  /// The next `count` values (at least 1) when the reader knows them to be
  /// one value without reading them one by one (a long run): that value into
  /// `*out`. Where it does not know, nothing is read and the caller reads the
  /// values with Read.
  virtual Repeated ReadRepeated(T* /*out*/, int /*count*/) { return Repeated::kUnknown; }
  /// True when the stream holds no further value.
  virtual bool AtEnd() = 0;
};

}  // namespace mervane::internal
