/*
 * Hands JSON text from a writing thread to a parser that reads it byte by byte. The writer fills
 * one buffer under the mutex while the reader drains the other without locking, so there may be
 * only one reader. When the reader runs dry it waits and swaps the two; End adds the zero byte
 * that finishes the text.
 */
#include "platform/dataservice/read/repositories/RapidJsonByteStream.h"

namespace tesk::dataservice::read::repository {

RapidJsonByteStream::Ch RapidJsonByteStream::Peek() {
  if (ReadEmpty()) {
    SwapBuffers();
  }
  return read_buffer_[read_position_];
}

RapidJsonByteStream::Ch RapidJsonByteStream::Take() {
  if (ReadEmpty()) {
    SwapBuffers();
  }
  ++taken_;
  return read_buffer_[read_position_++];
}

void RapidJsonByteStream::AppendContent(const char* content, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_buffer_.insert(write_buffer_.end(), content, content + length);
  }
  condition_.notify_one();
}

void RapidJsonByteStream::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    write_buffer_.push_back('\0');
    ended_ = true;
  }
  condition_.notify_one();
}

bool RapidJsonByteStream::AtEnd() {
  if (Peek() != '\0' || read_position_ + 1 < read_buffer_.size()) {
    return false;
  }
  // The end's zero byte is the last byte the writer ever appends.
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return ended_ || !write_buffer_.empty(); });
  // Empty here means the writer has ended and the zero just seen was its last byte; otherwise that
  // zero was content.
  return write_buffer_.empty();
}

void RapidJsonByteStream::SkipToEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] {
    // Cleared at each wake-up, so skipped content does not pile up.
    write_buffer_.clear();
    return ended_;
  });
  read_buffer_.clear();
  read_position_ = 0;
}

bool RapidJsonByteStream::WriteEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_buffer_.empty();
}

// Call only with the read buffer used up, as unread bytes would be cleared.
void RapidJsonByteStream::SwapBuffers() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return !write_buffer_.empty(); });
  read_buffer_.swap(write_buffer_);
  // Keeps the capacity, so the writer reuses what the reader gave back.
  write_buffer_.clear();
  read_position_ = 0;
}

}  // namespace tesk::dataservice::read::repository
