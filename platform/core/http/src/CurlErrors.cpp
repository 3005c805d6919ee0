#include "platform/core/http/CurlErrors.h"

#include <curl/curl.h>

namespace tesk::http {

std::string CurlErrorToString(int curl_code) {
  switch (curl_code) {
    case CURLE_OUT_OF_MEMORY:
      return "Out of memory";
    case CURLE_OPERATION_TIMEDOUT:
      return "Timed out";
    case CURLE_URL_MALFORMAT:
      return "Invalid URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Invalid scheme";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Name not resolved";
    case CURLE_LOGIN_DENIED:
      return "Login failed";
    // Our own close of a request that was still running.
    case CURLE_ABORTED_BY_CALLBACK:
      return "Cancelled";
    case CURLE_COULDNT_CONNECT:
      return "Cannot connect";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "Connection error";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "Invalid server response";
    case CURLE_TOO_MANY_REDIRECTS:
      return "Redirect failed";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return "Security error";
    default:
      return "Unknown error";
  }
}

ErrorCode CurlErrorToHttpError(int curl_code) {
  switch (curl_code) {
    case CURLE_OK:
      return ErrorCode::kSuccess;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kTimeoutError;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorCode::kInvalidUrlError;
    case CURLE_LOGIN_DENIED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return ErrorCode::kAuthorizationError;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorCode::kCancelledError;
    default:
      return ErrorCode::kUnknownError;
  }
}

}  // namespace tesk::http
