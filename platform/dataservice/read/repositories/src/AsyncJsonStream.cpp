/*
 * Hands a download's bytes to a reader across retries: each attempt has its own byte stream, a
 * reset ends that stream and puts a fresh one in its place, and closing ends the last one. One
 * mutex guards the current stream, the error and the closed flag.
 */
#include "platform/dataservice/read/repositories/AsyncJsonStream.h"

#include <utility>

namespace tesk::dataservice::read::repository {
AsyncJsonStream::AsyncJsonStream() : current_stream_(std::make_shared<RapidJsonByteStream>()) {}

void AsyncJsonStream::AppendContent(const char* content, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!closed_) {
    current_stream_->AppendContent(content, length);
  }
}

void AsyncJsonStream::ResetStream(const char* content, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return;
  }
  // Ended before it is replaced, so a reader waiting in the old stream wakes.
  current_stream_->End();
  current_stream_ = std::make_shared<RapidJsonByteStream>();
  current_stream_->AppendContent(content, length);
}

void AsyncJsonStream::CloseStream(std::optional<client::ApiError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    return;
  }
  // The lock is held until the error is stored, so a reader woken here cannot miss it in GetError.
  current_stream_->End();
  if (error) {
    error_ = std::move(error);
  }
  closed_ = true;
}

std::shared_ptr<RapidJsonByteStream> AsyncJsonStream::GetCurrentStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_stream_;
}

std::optional<client::ApiError> AsyncJsonStream::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace tesk::dataservice::read::repository
