#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tesk::dataservice::read::repository {

/// The bytes of one download attempt, as rapidjson's reader pulls them:
/// the download appends to a write buffer while the reader consumes a read
/// buffer without locking; the two are exchanged only when the read buffer
/// is used up, and the reader waits there for more bytes. A zero byte
/// appended by the writer ends the bytes for the reader. One reader and one
/// writer at a time.
class RapidJsonByteStream {
 public:
  using Ch = char;

  /// The next byte, waiting for one when none is pending.
  Ch Peek();
  Ch Take();
  /// Bytes handed to the reader so far.
  std::size_t Tell() const { return taken_; }

  // The output side of rapidjson's stream concept, unused by a reader that
  // does not parse in place.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

  /// Appends to the write buffer and wakes the reader.
  void AppendContent(const char* content, std::size_t length);
  /// Appends the zero byte that ends the bytes; nothing may follow it.
  void End();
  /// Whether the reader stands at the zero byte that ends the bytes, with
  /// nothing after it; a zero byte inside the bytes themselves is not the
  /// end. Waits for the next byte, and at a zero byte until it is known
  /// whether more bytes follow.
  bool AtEnd();
  /// Waits until the writer has ended the bytes, dropping what the reader
  /// left unread. A reader that stopped early calls it to learn how the
  /// attempt ended; a zero byte inside the bytes themselves ends nothing.
  void SkipToEnd();

  bool ReadEmpty() const { return read_position_ == read_buffer_.size(); }
  bool WriteEmpty() const;

 private:
  void SwapBuffers();

  mutable std::mutex mutex_;
  std::vector<Ch> read_buffer_;
  std::vector<Ch> write_buffer_;
  std::size_t taken_ = 0;
  std::size_t read_position_ = 0;
  std::condition_variable condition_;
  bool ended_ = false;
};

}  // namespace tesk::dataservice::read::repository
