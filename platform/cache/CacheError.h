#pragma once

#include <string>
#include <utility>

#include "platform/cache/StorageStatus.h"

namespace tesk::cache {

/// The status of the optimized storages, the file-system layer and the
/// archive store. A default one is kOk with an empty message, the success
/// value.
struct CacheError {
  CacheError() = default;
  CacheError(StorageStatus status, std::string text = {}) : code(status), message(std::move(text)) {}

  StorageStatus code = StorageStatus::kOk;
  /// Free text; empty for kOk.
  std::string message;
};

/// The code's name, then " - " and the message when the code is not kOk and
/// the message is not empty.
inline std::string CacheErrorToString(const CacheError& error) {
  std::string text = StorageStatusToString(error.code);
  if (error.code != StorageStatus::kOk && !error.message.empty()) {
    text += " - ";
    text += error.message;
  }
  return text;
}

}  // namespace tesk::cache
