#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "platform/os/HttpSession.h"

namespace tesk::os {

/// One request of an HttpSession: its easy handle and where it stands.
class HttpRequest {
 public:
  /// The step the request's owner asked for and has not yet been told about.
  enum class Want { kNothing, kSendComplete, kResponse, kData, kRead };

  HttpRequest() = default;
  ~HttpRequest() {
    if (easy != nullptr) {
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  HttpSession::Driver* driver = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string method;
  void* context = nullptr;
  std::int64_t transfer_timeout_ms = 0;

  // Guarded by the driver's mutex.
  bool sent = false;
  bool close_queued = false;
  /// The next request in the driver's list of closes to run: a close is
  /// queued without allocating, so it cannot fail for want of memory.
  HttpRequest* next_close = nullptr;
  /// Out of the multi handle and told its end: the session's thread touches
  /// it no more until it is closed.
  bool ended = false;

  // Touched only by the session's thread once the request is sent.
  bool added = false;
  bool finished = false;
  /// The owner took no more of the body: the transfer was stopped.
  bool abandoned = false;
  bool connected = false;
  bool headers_delivered = false;
  bool redirect_refused = false;
  /// A header line could not be kept for want of memory: the transfer was
  /// stopped there.
  bool out_of_memory = false;
  /// The errno of a socket that could not be made for want of a resource
  /// (descriptors, buffers, memory); 0 while none was refused.
  int socket_error = 0;
  Want want = Want::kNothing;
  /// The status line and header lines of the answer being received.
  std::string raw_headers;
  std::int64_t last_progress_ms = 0;
  curl_off_t seen_download = 0;
  curl_off_t seen_upload = 0;
};

}  // namespace tesk::os
