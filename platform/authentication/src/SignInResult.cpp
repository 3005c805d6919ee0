#include "platform/authentication/SignInResult.h"

#include <ctime>

#include <rapidjson/istreamwrapper.h>

#include "platform/authentication/src/JsonMembers.h"
#include "platform/core/client/HttpUtils.h"
#include "platform/core/utils/JsonDocument.h"

namespace tesk::authentication {
namespace {
constexpr std::int32_t kServiceUnavailable = 503;
constexpr const char* kServiceUnavailableText = "Service unavailable";
}  // namespace

SignInResultImpl::SignInResultImpl() : BaseResult(kServiceUnavailable, kServiceUnavailableText, nullptr) {}

SignInResultImpl::SignInResultImpl(std::int32_t status, std::string status_text,
                                   std::shared_ptr<tesk::json::Document> document)
    : BaseResult(status, std::move(status_text), document) {
  std::optional<std::string> access_token;
  std::optional<std::string> token_type;
  std::optional<std::uint32_t> expires_in;
  if (BaseResult::IsValid()) {
    access_token = json::GetString(*document, "accessToken");
    token_type = json::GetString(*document, "tokenType");
    expires_in = json::GetUint32(*document, "expiresIn");
  }
  is_valid_ = access_token && token_type && expires_in;
  if (status != 200) {
    return;
  }
  if (!is_valid_) {
    status_ = kServiceUnavailable;
    error_response_.message = kServiceUnavailableText;
    return;
  }
  access_token_ = std::move(*access_token);
  token_type_ = std::move(*token_type);
  refresh_token_ = json::GetString(*document, "refreshToken").value_or(std::string());
  user_id_ = json::GetString(*document, "userId").value_or(std::string());
  scope_ = json::GetString(*document, "scope").value_or(std::string());
  expires_in_ = *expires_in;
  expiry_time_ = static_cast<std::int64_t>(std::time(nullptr)) + expires_in_;
}

SignInResult::SignInResult() : impl_(std::make_shared<const SignInResultImpl>()) {}

SignInResult::SignInResult(std::shared_ptr<const SignInResultImpl> impl)
    : impl_(impl ? std::move(impl) : std::make_shared<const SignInResultImpl>()) {}

SignInResult ParseSignInResult(std::int32_t status, std::istream& body) {
  auto document = std::make_shared<tesk::json::Document>();
  rapidjson::IStreamWrapper stream(body);
  // The iterative parser: a deeply nested answer cannot exhaust the stack.
  document->ParseStream<rapidjson::kParseIterativeFlag>(stream);
  return SignInResult(
      std::make_shared<const SignInResultImpl>(status, client::GetHttpStatusText(status), std::move(document)));
}

}  // namespace tesk::authentication
