#pragma once

#include "platform/core/http/ErrorCode.h"
#include "platform/core/http/RequestId.h"

namespace tesk::http {

/// The immediate answer of Network::Send: a started request has a non-zero id
/// and kSuccess; one that could not start has id 0 and a negative code.
class SendOutcome {
 public:
  explicit SendOutcome(RequestId request_id) : request_id_(request_id) {}
  /// `system_error`: the system's error (errno) when this process could not
  /// send at all for want of a thread, descriptor or memory; 0 otherwise.
  explicit SendOutcome(ErrorCode error, int system_error = 0) : error_(error), system_error_(system_error) {}

  bool IsSuccessful() const { return error_ == ErrorCode::kSuccess; }
  RequestId GetRequestId() const { return request_id_; }
  ErrorCode GetErrorCode() const { return error_; }
  /// The system's reason this process could not send; 0 when there is none.
  int GetSystemError() const { return system_error_; }

 private:
  RequestId request_id_ = 0;
  ErrorCode error_ = ErrorCode::kSuccess;
  int system_error_ = 0;
};

}  // namespace tesk::http
