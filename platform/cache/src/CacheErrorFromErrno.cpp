/*
 * Turns an errno value into a CacheError with the system's text, telling a full disk or quota
 * apart: ENOSPC gives kNoSpaceLeft, EACCES gives kIOError.
 */
#include "platform/cache/CacheErrorFromErrno.h"

#include <cerrno>
#include <system_error>

namespace tesk::cache {

std::string SystemErrorMessage(int error_number) {
  return std::system_category().message(error_number);
}

CacheError CacheErrorFromErrno(int error_number) {
  const StorageStatus code =
      (error_number == ENOSPC || error_number == EDQUOT) ? StorageStatus::kNoSpaceLeft : StorageStatus::kIOError;
  return CacheError(code, SystemErrorMessage(error_number));
}

}  // namespace tesk::cache
