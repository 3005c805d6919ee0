#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/client/ApiError.h"
#include "platform/dataservice/read/repositories/RapidJsonByteStream.h"

namespace tesk::dataservice::read::repository {

/// One streamed read of a JSON body shared by the download, which writes,
/// and the parse, which reads. A retried download starts a new byte stream
/// and ends the old one, so the reader can tell it must start over. Once
/// closed, with or without an error, later bytes are dropped.
class AsyncJsonStream {
 public:
  AsyncJsonStream();

  /// Continues the current byte stream unless closed.
  void AppendContent(const char* content, std::size_t length);
  /// Ends the current byte stream and starts a new one with these bytes,
  /// unless closed.
  void ResetStream(const char* content, std::size_t length);
  /// Ends the current byte stream and the whole read; only the first call
  /// counts, and its error is kept.
  void CloseStream(std::optional<client::ApiError> error = std::nullopt);

  std::shared_ptr<RapidJsonByteStream> GetCurrentStream() const;
  std::optional<client::ApiError> GetError() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<RapidJsonByteStream> current_stream_;
  std::optional<client::ApiError> error_;
  bool closed_ = false;
};

}  // namespace tesk::dataservice::read::repository
