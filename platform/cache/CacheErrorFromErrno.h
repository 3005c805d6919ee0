#pragma once

#include <string>

#include "platform/cache/CacheError.h"

namespace tesk::cache {

/// The system's text for an errno value.
std::string SystemErrorMessage(int error_number);

/// A failed system call as a CacheError: kNoSpaceLeft for a full disk or an
/// exhausted quota (ENOSPC, EDQUOT), kIOError for every other error, with
/// the system's text as the message.
CacheError CacheErrorFromErrno(int error_number);

}  // namespace tesk::cache
