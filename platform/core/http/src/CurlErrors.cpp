#include "platform/core/http/CurlErrors.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

namespace tesk::http {
namespace {

constexpr const char* kCertificateText = "Security error: certificate not accepted";

struct CurlError {
  CURLcode code;
  const char* text;
  ErrorCode error;
};

// Failures with a text and a network code of their own; every other one is
// "Unknown error" and kUnknownError.
constexpr CurlError kCurlErrors[] = {
    {CURLE_OUT_OF_MEMORY, "Out of memory", ErrorCode::kUnknownError},
    {CURLE_OPERATION_TIMEDOUT, "Timed out", ErrorCode::kTimeoutError},
    {CURLE_URL_MALFORMAT, "Invalid URL", ErrorCode::kInvalidUrlError},
    {CURLE_UNSUPPORTED_PROTOCOL, "Invalid scheme", ErrorCode::kInvalidUrlError},
    {CURLE_COULDNT_RESOLVE_HOST, "Name not resolved", ErrorCode::kInvalidUrlError},
    {CURLE_LOGIN_DENIED, "Login failed", ErrorCode::kAuthorizationError},
    // Our own close of a request that was still running.
    {CURLE_ABORTED_BY_CALLBACK, "Cancelled", ErrorCode::kCancelledError},
    // No answer: nothing listens, or the connection broke before an answer.
    {CURLE_COULDNT_CONNECT, "Cannot connect", ErrorCode::kConnectionError},
    {CURLE_SEND_ERROR, "Connection error", ErrorCode::kConnectionError},
    {CURLE_RECV_ERROR, "Connection error", ErrorCode::kConnectionError},
    {CURLE_GOT_NOTHING, "Connection error", ErrorCode::kConnectionError},
    {CURLE_WEIRD_SERVER_REPLY, "Invalid server response", ErrorCode::kUnknownError},
    {CURLE_BAD_CONTENT_ENCODING, "Invalid server response", ErrorCode::kUnknownError},
    {CURLE_HTTP2, "Invalid server response", ErrorCode::kUnknownError},
    {CURLE_HTTP2_STREAM, "Invalid server response", ErrorCode::kUnknownError},
    {CURLE_TOO_MANY_REDIRECTS, "Redirect failed", ErrorCode::kUnknownError},
    // TLS: the peer's certificate was refused.
    {CURLE_PEER_FAILED_VERIFICATION, kCertificateText, ErrorCode::kCertificateError},
    {CURLE_SSL_ISSUER_ERROR, kCertificateText, ErrorCode::kCertificateError},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, kCertificateText, ErrorCode::kCertificateError},
    {CURLE_SSL_INVALIDCERTSTATUS, kCertificateText, ErrorCode::kCertificateError},
    // TLS: the handshake, and this side's own certificates and files.
    {CURLE_SSL_CONNECT_ERROR, "Security error", ErrorCode::kAuthorizationError},
    {CURLE_SSL_CERTPROBLEM, "Security error", ErrorCode::kAuthorizationError},
    {CURLE_SSL_CIPHER, "Security error", ErrorCode::kAuthorizationError},
    {CURLE_SSL_CACERT_BADFILE, "Security error", ErrorCode::kAuthorizationError},
    {CURLE_SSL_CRL_BADFILE, "Security error", ErrorCode::kAuthorizationError},
    {CURLE_SSL_CLIENTCERT, "Security error", ErrorCode::kAuthorizationError},
};

const CurlError* Find(int curl_code) {
  const auto found = std::find_if(std::begin(kCurlErrors), std::end(kCurlErrors),
                                  [curl_code](const CurlError& entry) { return entry.code == curl_code; });
  return found == std::end(kCurlErrors) ? nullptr : found;
}

}  // namespace

std::string CurlErrorToString(int curl_code) {
  const CurlError* entry = Find(curl_code);
  return entry != nullptr ? entry->text : "Unknown error";
}

ErrorCode CurlErrorToHttpError(int curl_code) {
  if (curl_code == CURLE_OK) {
    return ErrorCode::kSuccess;
  }
  const CurlError* entry = Find(curl_code);
  return entry != nullptr ? entry->error : ErrorCode::kUnknownError;
}

}  // namespace tesk::http
