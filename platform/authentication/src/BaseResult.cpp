#include "platform/authentication/BaseResult.h"

#include "platform/authentication/src/JsonMembers.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/core/utils/JsonWriter.h"

namespace tesk::authentication {
namespace {
// Far deeper than any answer of the service; bounds the recursion of writing
// an error answer back as text.
constexpr std::size_t kMaxDepth = 64;
}  // namespace

BaseResult::BaseResult(std::int32_t status, std::string status_text, std::shared_ptr<tesk::json::Document> document)
    : status_(status) {
  error_response_.message = std::move(status_text);
  // Only an object can be an answer of the service.
  is_valid_ = document && !document->HasParseError() && document->IsObject() &&
              json::DepthAtMost(*document, kMaxDepth);
  if (status == 200 || !is_valid_) {
    return;
  }
  const auto error_code = json::GetInt32(*document, "errorCode");
  if (!error_code) {
    return;
  }
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  document->Accept(writer);
  full_message_.assign(buffer.GetString(), buffer.GetSize());

  if (auto error_id = json::GetString(*document, "errorId")) {
    error_response_.error_id = std::move(*error_id);
  }
  error_response_.code = *error_code;

  auto message = json::GetString(*document, "message");
  if (!message) {
    return;
  }
  const auto fields = document->FindMember("errorFields");
  if (fields == document->MemberEnd()) {
    error_response_.message = std::move(*message);
    return;
  }
  // With field errors the service's message leads with a summary sentence;
  // keep that one, or the whole text when it has no full stop.
  if (const auto stop = message->find('.'); stop != std::string::npos) {
    message->resize(stop + 1);
  }
  error_response_.message = std::move(*message);
  if (!fields->value.IsArray()) {
    return;
  }
  for (const auto& element : fields->value.GetArray()) {
    if (!element.IsObject()) {
      continue;
    }
    auto field_message = json::GetString(element, "message");
    if (!field_message) {
      continue;
    }
    ErrorField field;
    field.code = json::GetInt32(element, "errorCode").value_or(0);
    field.message = std::move(*field_message);
    field.name = json::GetString(element, "name").value_or(std::string());
    error_fields_.push_back(std::move(field));
  }
}

}  // namespace tesk::authentication
