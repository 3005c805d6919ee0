#pragma once

#include "platform/core/http/ErrorCode.h"
#include "platform/core/http/RequestId.h"

namespace tesk::http {

/// The immediate answer of Network::Send: a started request has a non-zero id
/// and kSuccess; one that could not start has id 0 and a negative code.
class SendOutcome {
 public:
  explicit SendOutcome(RequestId request_id) : request_id_(request_id) {}
  explicit SendOutcome(ErrorCode error) : error_(error) {}

  bool IsSuccessful() const { return error_ == ErrorCode::kSuccess; }
  RequestId GetRequestId() const { return request_id_; }
  ErrorCode GetErrorCode() const { return error_; }

 private:
  RequestId request_id_ = 0;
  ErrorCode error_ = ErrorCode::kSuccess;
};

}  // namespace tesk::http
