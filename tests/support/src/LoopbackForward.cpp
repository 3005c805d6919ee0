#include "tests/support/LoopbackForward.h"

#include <curl/curl.h>
#include <strings.h>

#include <utility>

namespace tesk::test {
namespace {

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

LoopbackAnswer Forward(const std::string& origin, const RecordedRequest& request) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.Headers()) {
    if (strcasecmp(name.c_str(), "Host") != 0 && strcasecmp(name.c_str(), "Connection") != 0 &&
        strcasecmp(name.c_str(), "Accept-Encoding") != 0 && strcasecmp(name.c_str(), "Content-Length") != 0) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
  }
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, (origin + request.target).c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  long status = 502;
  std::string type = "text/plain";
  if (curl_easy_perform(easy) == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
      type = content_type;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return LoopbackAnswer(static_cast<int>(status), std::move(body)).Header("Content-Type", type);
}

}  // namespace tesk::test
