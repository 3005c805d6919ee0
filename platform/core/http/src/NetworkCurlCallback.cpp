#include <curl/curl.h>

#include <cstring>
#include <new>
#include <ostream>

#include "platform/core/http/CurlErrors.h"
#include "platform/core/http/ResponseHeaders.h"
#include "platform/core/http/src/NetworkCurlImpl.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::http {
namespace {

constexpr std::int32_t kRangeNotSatisfiable = 416;
// The status of a completed answer whose body cannot be trusted.
constexpr std::int32_t kBrokenBody = -1;

enum class PayloadWrite { kWritten, kRefused, kOutOfMemory };

// Puts back the payload's exception mask; one that names a state the write
// left is still put back, without the throw.
void RestoreExceptions(std::ostream& payload, std::ios::iostate mask) {
  try {
    payload.exceptions(mask);
  } catch (...) {
  }
}

// Writes a chunk at `position` of the payload. kRefused when the payload
// cannot be moved there or refuses the bytes: writing elsewhere would
// corrupt it. A stream that cannot tell its position is written in order.
PayloadWrite WritePayload(std::ostream& payload, std::uint64_t position, const std::uint8_t* data,
                          std::uint64_t count, RequestId id) {
  const auto target = static_cast<std::streamoff>(position);
  const std::streampos current = payload.tellp();
  if (current != std::streampos(-1) && current != std::streampos(target)) {
    payload.seekp(target);
    if (payload.fail()) {
      TESK_LOG_WARNING(kNetworkCurlTag, "Payload seekp() failed, id=%llu", Id(id));
      return PayloadWrite::kRefused;
    }
  }
  // A stream keeps what its buffer throws to itself, as a bad state; with
  // badbit in its mask it hands the exception on, so a buffer that cannot
  // grow is told from one that refuses the bytes.
  const std::ios::iostate mask = payload.exceptions();
  try {
    payload.exceptions(mask | std::ios::badbit);
    payload.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    RestoreExceptions(payload, mask);
    return PayloadWrite::kOutOfMemory;
  } catch (...) {
    // Its state says so below.
  }
  RestoreExceptions(payload, mask);
  if (payload.fail()) {
    TESK_LOG_WARNING(kNetworkCurlTag, "Payload write failed, id=%llu", Id(id));
    return PayloadWrite::kRefused;
  }
  return PayloadWrite::kWritten;
}

}  // namespace

void NetworkCurl::Impl::RequestCallback(os::HttpRequest* handle, void* context, os::HttpNotification notification,
                                        const os::HttpNotificationInfo& info) {
  if (context == nullptr) {
    return;
  }
  RequestSlot& slot = *static_cast<RequestSlot*>(context);
  std::shared_ptr<ResultData> result;
  std::shared_ptr<ConnectionData> connection;
  RequestId id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = slot.result;
    connection = slot.connection;
    id = slot.request_id;
  }
  if (!connection || !result) {
    TESK_LOG_WARNING(kNetworkCurlTag, "RequestCallback to inactive handle, id=%llu", Id(id));
    return;
  }
  connection->last_used = NetworkCurlNowMs();
  logging::ScopedLogContext scope(result->log_context);
  switch (notification) {
    case os::HttpNotification::kRequestError:
      result->status = info.error;
      result->system_error = info.system_error;
      result->failed = true;
      if (info.system_error != 0) {
        TESK_LOG_ERROR(kNetworkCurlTag, "Request failed, id=%llu: %s: %s", Id(id),
                       CurlErrorToString(info.error).c_str(), std::strerror(info.system_error));
      }
      TESK_LOG_DEBUG(kNetworkCurlTag, "RequestCallback - request error, status=%d, id=%llu", result->status, Id(id));
      Complete(handle, result);
      break;
    case os::HttpNotification::kSendRequestComplete:
      if (const int error = session_->ReceiveResponse(handle)) {
        TESK_LOG_WARNING(kNetworkCurlTag, "ReceiveResponse failed, id=%llu, error=%d", Id(id), error);
        result->failed = true;
        Complete(handle, result);
      }
      break;
    case os::HttpNotification::kHeadersAvailable:
      OnHeadersAvailable(slot, handle, result);
      break;
    case os::HttpNotification::kDataAvailable:
      OnDataAvailable(slot, handle, result, info.length);
      break;
    case os::HttpNotification::kReadComplete:
      OnReadComplete(slot, handle, result, info.data, info.length);
      break;
    case os::HttpNotification::kHandleClosing:
      ReleaseRequestSlot(id);
      break;
    default:
      TESK_LOG_ERROR(kNetworkCurlTag, "Unknown callback, status=%x, id=%llu", static_cast<unsigned>(notification),
                     Id(id));
      break;
  }
}

// The slot's callbacks and flags are read without the lock: they are written
// before the request is handed to the session and cleared only by the release
// that the session's last notification triggers, on this same thread.
void NetworkCurl::Impl::OnHeadersAvailable(RequestSlot& slot, os::HttpRequest* handle,
                                           const std::shared_ptr<ResultData>& result) {
  const RequestId id = result->request_id;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed = slot.closed;
  }
  if (closed) {
    // Cancelled or torn down while the headers came in.
    result->status = CURLE_ABORTED_BY_CALLBACK;
    result->failed = true;
    Complete(handle, result);
    return;
  }
  const std::string& raw = session_->QueryRawHeaders(handle);
  const ResponseHeaders headers(raw);
  if (slot.header_callback) {
    // Caller code may wait here for a request that has already ended.
    HandOverCompletions();
    bool kept = true;
    headers.ForEach([&](std::string_view name, std::string_view value) {
      if (!kept) {
        return;
      }
      try {
        slot.header_callback(std::string(name), std::string(value));
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        kept = false;
      } catch (...) {
        TESK_LOG_ERROR(kNetworkCurlTag, "Header callback failed, id=%llu", Id(id));
      }
    });
    if (!kept) {
      FailOutOfMemory(handle, result, "headers");
      return;
    }
  }
  result->bytes_downloaded += raw.size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result->status = headers.StatusCode();
    result->range_offset = headers.ContentRangeOffset();
    result->content_length = headers.ContentLength();
    if (slot.no_decompression && headers.Find("Content-Encoding") == std::string_view("gzip")) {
      TESK_LOG_ERROR(kNetworkCurlTag, "Gzip encoding failed - ZLIB not found, id=%llu", Id(id));
    }
  }
  AskForData(handle, result);
}

void NetworkCurl::Impl::OnDataAvailable(RequestSlot& slot, os::HttpRequest* handle,
                                        const std::shared_ptr<ResultData>& result, std::uint64_t available) {
  const RequestId id = result->request_id;
  if (available == 0 && result->status != kRangeNotSatisfiable && !slot.is_head && result->content_length != 0 &&
      result->content_length != session_->QueryBodyBytesReceived(handle)) {
    // The announced length counts the bytes on the wire, before decoding.
    result->status = kBrokenBody;
  }
  if (available == 0 || result->status == kRangeNotSatisfiable) {
    result->completed = true;
    TESK_LOG_DEBUG(kNetworkCurlTag, "Completed request, id=%llu, status=%d", Id(id), result->status);
    Complete(handle, result);
    return;
  }
  if (const int error = session_->ReadData(handle)) {
    TESK_LOG_WARNING(kNetworkCurlTag, "ReadData failed, id=%llu, error=%d", Id(id), error);
    result->failed = true;
    Complete(handle, result);
  }
}

void NetworkCurl::Impl::OnReadComplete(RequestSlot& slot, os::HttpRequest* handle,
                                       const std::shared_ptr<ResultData>& result, const std::uint8_t* data,
                                       std::uint64_t count) {
  const RequestId id = result->request_id;
  if (count > result->max_response_size - result->bytes_received) {
    // Stopped as it arrives, before any of these bytes is handed on: an
    // endless or expanding answer never costs more than its ceiling.
    TESK_LOG_WARNING(kNetworkCurlTag, "Response too large, more than %llu bytes, id=%llu",
                     static_cast<unsigned long long>(result->max_response_size), Id(id));
    result->too_large = true;
    result->failed = true;
    Complete(handle, result);
    return;
  }
  PayloadWrite written = PayloadWrite::kWritten;
  if (count > 0) {
    TESK_LOG(logging::Level::kTrace, kNetworkCurlTag, "Received %llu bytes for id=%llu",
             static_cast<unsigned long long>(count), Id(id));
    if (slot.data_callback || result->payload) {
      // Caller code (the callback, the payload's stream) may wait here for a
      // request that has already ended.
      HandOverCompletions();
    }
    if (slot.data_callback) {
      try {
        slot.data_callback(data, result->bytes_received, count);
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        FailOutOfMemory(handle, result, "body");
        return;
      } catch (...) {
        TESK_LOG_ERROR(kNetworkCurlTag, "Data callback failed, id=%llu", Id(id));
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (result->payload) {
      written = WritePayload(*result->payload, result->bytes_received, data, count, id);
    }
    result->bytes_received += count;
  }
  if (written == PayloadWrite::kOutOfMemory) {
    FailOutOfMemory(handle, result, "body");
    return;
  }
  if (written == PayloadWrite::kRefused) {
    // A body that cannot be stored where it belongs is never a success.
    result->status = kBrokenBody;
    result->completed = true;
    Complete(handle, result);
    return;
  }
  AskForData(handle, result);
}

void NetworkCurl::Impl::AskForData(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result) {
  if (const int error = session_->QueryDataAvailable(handle)) {
    TESK_LOG_WARNING(kNetworkCurlTag, "QueryDataAvailable failed, id=%llu, error=%d", Id(result->request_id), error);
    result->failed = true;
    Complete(handle, result);
  }
}

void NetworkCurl::Impl::FailOutOfMemory(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result,
                                        const char* what) {
  TESK_LOG_ERROR(kNetworkCurlTag, "The answer's %s could not be kept: out of memory (std::bad_alloc), id=%llu", what,
                 Id(result->request_id));
  result->status = CURLE_OUT_OF_MEMORY;
  result->failed = true;
  Complete(handle, result);
}

void NetworkCurl::Impl::Complete(os::HttpRequest* handle, const std::shared_ptr<ResultData>& result) {
  result->wire_body_bytes = session_->QueryBodyBytesReceived(handle);
  CompleteRequest(result);
}

}  // namespace tesk::http
