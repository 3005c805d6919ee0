#pragma once

#include <string>

#include "platform/core/client/ApiError.h"

namespace tesk::dataservice::read {

/// The error of a metadata answer (a quad-tree index answer, a partition
/// list) that the reader refuses whole: it lacks a member that the
/// platform's answer always carries, or a member has a type or value that
/// cannot be right. Such an answer was damaged on its way; nothing of it is
/// cached, so the next read asks again. kInvalidResponse, with a message
/// that names the answer and what was wrong with it.
inline client::ApiError InvalidAnswerError(const std::string& detail) {
  return client::ApiError(client::ErrorCode::kInvalidResponse, "Invalid metadata answer: " + detail);
}

}  // namespace tesk::dataservice::read
