#pragma once

#include <cstdint>
#include <utility>
#include <string>

#include "platform/core/http/RequestId.h"

namespace tesk::http {

/// The completion of one request: its id, the HTTP status (or a negative
/// network error code), the reason phrase or failure text, and byte counts.
/// A request whose connection this process could not make (no descriptor,
/// buffer or memory for its socket) also carries the system's error (errno);
/// that is 0 for every other outcome, a peer that gives no answer among them.
class NetworkResponse {
 public:
  NetworkResponse& SetRequestId(RequestId id) {
    request_id_ = id;
    return *this;
  }
  NetworkResponse& SetStatus(std::int32_t status) {
    status_ = status;
    return *this;
  }
  NetworkResponse& SetError(std::string error) {
    error_ = std::move(error);
    return *this;
  }
  NetworkResponse& SetSystemError(int system_error) {
    system_error_ = system_error;
    return *this;
  }
  NetworkResponse& SetBytesUploaded(std::uint64_t bytes) {
    bytes_uploaded_ = bytes;
    return *this;
  }
  NetworkResponse& SetBytesDownloaded(std::uint64_t bytes) {
    bytes_downloaded_ = bytes;
    return *this;
  }

  RequestId GetRequestId() const { return request_id_; }
  std::int32_t GetStatus() const { return status_; }
  const std::string& GetError() const { return error_; }
  int GetSystemError() const { return system_error_; }
  std::uint64_t GetBytesUploaded() const { return bytes_uploaded_; }
  std::uint64_t GetBytesDownloaded() const { return bytes_downloaded_; }

 private:
  RequestId request_id_ = 0;
  std::int32_t status_ = 0;
  std::string error_;
  int system_error_ = 0;
  std::uint64_t bytes_uploaded_ = 0;
  std::uint64_t bytes_downloaded_ = 0;
};

}  // namespace tesk::http
