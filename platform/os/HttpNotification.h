#pragma once

#include <cstdint>

namespace tesk::os {

/// The steps that HttpSession reports for a sent request, in the order they
/// come: send complete, headers available, then data available and read
/// complete by turns until data available reports 0 bytes. A request error
/// ends the sequence early; handle closing is always the last notification.
enum class HttpNotification : std::uint32_t {
  kSendRequestComplete = 1,
  kHeadersAvailable = 2,
  kDataAvailable = 3,
  kReadComplete = 4,
  kRequestError = 5,
  kHandleClosing = 6,
};

/// What a notification carries.
struct HttpNotificationInfo {
  /// kReadComplete: the bytes read, valid only during the notification.
  const std::uint8_t* data = nullptr;
  /// kDataAvailable: bytes ready to read, 0 at the end of the body.
  /// kReadComplete: bytes read.
  std::uint64_t length = 0;
  /// kRequestError: libcurl's CURLcode of the failure.
  int error = 0;
  /// kRequestError: the system's errno when the failure was that this
  /// process ran short of something (no descriptor left for a socket), else 0.
  int system_error = 0;
};

}  // namespace tesk::os
