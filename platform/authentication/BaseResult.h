#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "platform/authentication/ErrorField.h"
#include "platform/authentication/ErrorResponse.h"
#include "platform/core/utils/JsonDocument.h"

namespace tesk::authentication {

/// What every account-service answer holds: its status, whether its body was
/// a JSON object, and the service's error description.
class BaseResult {
 public:
  /// `document` may be null (no body) or hold a parse error.
  BaseResult(std::int32_t status, std::string status_text, std::shared_ptr<tesk::json::Document> document);
  virtual ~BaseResult() = default;

  virtual bool IsValid() const { return is_valid_; }

  std::int32_t GetStatus() const { return status_; }
  const ErrorResponse& GetErrorResponse() const { return error_response_; }
  const std::vector<ErrorField>& GetErrorFields() const { return error_fields_; }
  /// The whole error answer as compact JSON; empty when there is no error.
  const std::string& GetFullMessage() const { return full_message_; }

 protected:
  bool is_valid_ = false;
  std::int32_t status_ = 0;
  ErrorResponse error_response_;
  std::vector<ErrorField> error_fields_;
  std::string full_message_;
};

}  // namespace tesk::authentication
