#include "tests/support/LoopbackLookupService.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/core/utils/JsonWriter.h"
#include "tests/support/PercentDecode.h"

namespace tesk::test {

struct LoopbackLookupService::State {
  std::mutex mutex;
  std::optional<LoopbackAnswer> platform;
  std::map<std::string, LoopbackAnswer> resources;
};

LoopbackLookupService::LoopbackLookupService(LoopbackHttpServer& server, std::string base_path)
    : server_(server), base_path_(std::move(base_path)), state_(std::make_shared<State>()) {
  server_.Route(base_path_ + "/platform/apis", [state = state_](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->platform.value_or(LoopbackAnswer(404, "no platform list"));
  });
  const std::string resources = base_path_ + "/resources/";
  server_.Route(resources + "*", [state = state_, resources](const RecordedRequest& request) {
    static constexpr std::string_view kSuffix = "/apis";
    const std::string_view path(request.path);
    if (path.size() < resources.size() + kSuffix.size() || path.substr(path.size() - kSuffix.size()) != kSuffix) {
      return LoopbackAnswer(404, "no such list");
    }
    const std::string name =
        PercentDecode(path.substr(resources.size(), path.size() - resources.size() - kSuffix.size()));
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto found = state->resources.find(name);
    return found != state->resources.end() ? found->second : LoopbackAnswer(404, "unknown resource");
  });
}

std::string LoopbackLookupService::Endpoint() const { return server_.Url(base_path_); }

void LoopbackLookupService::SetPlatformAnswer(LoopbackAnswer answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->platform = std::move(answer);
}

void LoopbackLookupService::SetResourceAnswer(const std::string& name, LoopbackAnswer answer) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->resources.insert_or_assign(name, std::move(answer));
}

LoopbackAnswer LoopbackLookupService::ListAnswer(const std::vector<Entry>& entries) {
  return LoopbackAnswer(200, ToJson(entries)).Header("Content-Type", "application/json");
}

std::string LoopbackLookupService::ToJson(const std::vector<Entry>& entries) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  const auto text = [&writer](const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  writer.StartArray();
  for (const Entry& entry : entries) {
    writer.StartObject();
    writer.Key("api");
    text(entry.api);
    writer.Key("version");
    text(entry.version);
    if (!entry.base_url.empty()) {
      writer.Key("baseURL");
      text(entry.base_url);
    }
    writer.Key("parameters");
    writer.StartObject();
    for (const auto& [name, value] : entry.parameters) {
      text(name);
      text(value);
    }
    writer.EndObject();
    writer.EndObject();
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::vector<RecordedRequest> LoopbackLookupService::Lookups() const { return server_.RequestsBelow(base_path_); }

}  // namespace tesk::test
