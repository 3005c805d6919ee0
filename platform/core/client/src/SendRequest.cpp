/*
 * Turns the network's asynchronous send into one blocking attempt. The sending lambda runs under
 * the caller's context and hands it a cancel function, while the network's callbacks fill a shared
 * ResponseData that the calling thread waits on. The completion, a cancel or the time-out ends the
 * wait, whichever comes first; then the data callback is shut off and the result is built. Two
 * mutexes divide the shared state: one covers the answer and its ready flag, the other the headers
 * and the use of the data callback.
 */
#include "platform/core/client/src/SendRequest.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/core/client/src/ResponseData.h"
#include "platform/core/http/MaskCredentials.h"
#include "platform/core/log/Log.h"

namespace tesk::client {
namespace {

constexpr char kSendRequestLogTag[] = "TeskClient";

}  // namespace

HttpResponse SendRequest(const http::NetworkRequest& request, const http::Network::DataCallback& data_callback,
                         const TeskClientSettings& settings, const RetrySettings& retry_settings,
                         CancellationContext& context) {
  auto data = std::make_shared<ResponseData>();
  // With a data callback the body goes there and is never buffered.
  std::shared_ptr<std::stringstream> body;
  if (!data_callback) {
    body = std::make_shared<std::stringstream>();
  }
  const std::shared_ptr<http::Network>& network = settings.network_request_handler;
  // Starts as cancelled, so if the context skips the sending lambda, the check after it returns
  // the cancelled error without waiting.
  http::SendOutcome outcome(http::ErrorCode::kCancelledError);

  context.ExecuteOrCancelled(
      [&]() -> CancellationToken {
        http::Network::DataCallback forward;
        if (data_callback) {
          forward = [data, data_callback](const std::uint8_t* bytes, std::uint64_t offset, std::uint64_t length) {
            std::lock_guard<std::mutex> lock(data->callback_mutex);
            if (data->active) {
              data_callback(bytes, offset, length);
            }
          };
        }
        outcome = network->Send(
            request, body,
            [data](http::NetworkResponse response) {
              {
                std::lock_guard<std::mutex> lock(data->mutex);
                data->response = std::move(response);
              }
              // Comes after the inner block because SetReady locks the same non-recursive mutex,
              // and after the store so that the woken thread finds the real answer.
              data->SetReady();
            },
            [data](const std::string& name, const std::string& value) {
              std::lock_guard<std::mutex> lock(data->callback_mutex);
              data->headers.emplace_back(name, value);
            },
            std::move(forward));
        if (outcome.IsSuccessful() && outcome.GetRequestId() != 0) {
          // The context may outlive the client: it must not keep the network.
          std::weak_ptr<http::Network> weak_network = network;
          const http::RequestId id = outcome.GetRequestId();
          return CancellationToken([weak_network, id, data] {
            if (const auto live = weak_network.lock()) {
              live->Cancel(id);
            }
            // Wakes the waiting thread even when the network is gone or sends no completion for
            // the cancelled request.
            data->SetReady();
          });
        }
        TESK_LOG_WARNING(kSendRequestLogTag, "SendRequest: sending request failed, url=%s",
                         http::MaskCredentials(request.GetUrl()).c_str());
        return CancellationToken();
      },
      [&data] { data->SetReady(); });

  if (!outcome.IsSuccessful() || outcome.GetRequestId() == 0) {
    // A started request without an id is no success either.
    const http::ErrorCode code = outcome.IsSuccessful() ? http::ErrorCode::kUnknownError : outcome.GetErrorCode();
    std::string text = http::ErrorCodeToString(code);
    if (outcome.GetSystemError() != 0) {
      // What this process ran short of is the reason, not the platform.
      text += std::string(": ") + std::strerror(outcome.GetSystemError());
    }
    return HttpResponse(static_cast<std::int32_t>(code), text);
  }

  bool ready = false;
  {
    std::unique_lock<std::mutex> lock(data->mutex);
    // The predicate catches an answer that came before the wait began and ignores spurious
    // wake-ups. The result is kept in a local, so the cancel that follows a time-out may set the
    // shared flag again and the answer still stays -7.
    ready = data->condition.wait_for(lock, std::chrono::seconds(retry_settings.timeout),
                                     [&data] { return data->ready; });
    data->ready = false;
  }
  if (!ready) {
    TESK_LOG_WARNING(kSendRequestLogTag, "Request timed out, request_id=%llu, timeout=%i, retry_count=%i, url='%s'",
                     static_cast<unsigned long long>(outcome.GetRequestId()), retry_settings.timeout,
                     retry_settings.max_attempts, http::MaskCredentials(request.GetUrl()).c_str());
    context.CancelOperation();
  }
  {
    // Waits for a data callback in progress; later ones are dropped.
    std::lock_guard<std::mutex> lock(data->callback_mutex);
    data->active = false;
  }

  // An answer that did arrive is dropped if the context has been cancelled by now; the last line
  // then gives -5.
  if (ready && !context.IsCancelled()) {
    http::NetworkResponse network_response;
    {
      std::lock_guard<std::mutex> lock(data->mutex);
      network_response = data->response;
    }
    const NetworkStatistics statistics(network_response.GetBytesUploaded(), network_response.GetBytesDownloaded());
    const std::int32_t status = network_response.GetStatus();
    // Negative statuses are network codes, not HTTP ones: the error text and byte counts are kept,
    // but headers and body collected so far are not passed on.
    if (status < 0) {
      HttpResponse response(status, network_response.GetError());
      response.SetNetworkStatistics(statistics);
      return response;
    }
    http::Headers headers;
    {
      std::lock_guard<std::mutex> lock(data->callback_mutex);
      headers = std::move(data->headers);
    }
    // A streamed body has already gone to the data callback, so the response then carries an empty
    // stream.
    HttpResponse response(status, body ? std::move(*body) : std::stringstream(), std::move(headers));
    response.SetNetworkStatistics(statistics);
    return response;
  }
  return ready ? HttpResponse(-5, "Operation Cancelled.") : HttpResponse(-7, "Network request timed out.");
}

}  // namespace tesk::client
