/*
 * Plays an account service on a LoopbackHttpServer by answering a token route and a timestamp
 * route from scripted lists. The route handlers and the setters share one State behind a mutex, so
 * a test may swap a script while requests arrive. Requests are not kept here: the query methods
 * filter the server's own log by path.
 */
#include "tests/support/LoopbackAccountService.h"

#include <mutex>
#include <utility>

#include "platform/core/utils/JsonWriter.h"

namespace tesk::test {
namespace {

constexpr const char* kTokenPath = "/oauth2/token";
constexpr const char* kTimestampPath = "/timestamp";

}  // namespace

struct LoopbackAccountService::State {
  struct Script {
    std::vector<LoopbackAnswer> answers;
    std::size_t next = 0;

    // Hands out the answers in order and then repeats the last: a script of A, B gives A, B, B.
    // Needs at least one answer, and the caller must hold the mutex because next moves.
    LoopbackAnswer Next() {
      const auto index = next < answers.size() ? next++ : answers.size() - 1;
      return answers[index];
    }
  };

  std::mutex mutex;
  Script token;
  Script timestamp;
};

LoopbackAccountService::LoopbackAccountService(LoopbackHttpServer& server)
    : server_(server), state_(std::make_shared<State>()) {
  state_->token.answers = {TokenAnswer("token-1")};
  state_->timestamp.answers = {LoopbackAnswer(404, "no time")};
  // The handler holds its own reference to the state rather than to this object, so the route
  // stays usable after the service is destroyed.
  server_.Route(kTokenPath, [state = state_](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->token.Next();
  });
  server_.Route(kTimestampPath, [state = state_](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->timestamp.Next();
  });
}

std::string LoopbackAccountService::TokenEndpointUrl() const { return server_.Url(kTokenPath); }

void LoopbackAccountService::SetTokenAnswers(std::vector<LoopbackAnswer> answers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Replaces the list and the position together, so the next request gets the first new answer
  // however far the old script had run.
  state_->token = State::Script{std::move(answers), 0};
}

void LoopbackAccountService::SetTimestampAnswers(std::vector<LoopbackAnswer> answers) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->timestamp = State::Script{std::move(answers), 0};
}

// A body for a successful token request. The length is passed explicitly, so the token is written
// in full even if it holds a zero byte.
LoopbackAnswer LoopbackAccountService::TokenAnswer(const std::string& access_token, std::int64_t expires_in) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  writer.StartObject();
  writer.Key("accessToken");
  writer.String(access_token.c_str(), static_cast<rapidjson::SizeType>(access_token.size()));
  writer.Key("tokenType");
  writer.String("bearer");
  writer.Key("expiresIn");
  writer.Int64(expires_in);
  writer.EndObject();
  return LoopbackAnswer(200, buffer.GetString()).Header("Content-Type", "application/json");
}

LoopbackAnswer LoopbackAccountService::ErrorAnswer(int status, std::int64_t error_code, const std::string& message) {
  tesk::json::StringBuffer buffer;
  tesk::json::Writer writer(buffer);
  writer.StartObject();
  writer.Key("errorCode");
  writer.Int64(error_code);
  writer.Key("message");
  writer.String(message.c_str());
  writer.EndObject();
  return LoopbackAnswer(status, buffer.GetString()).Header("Content-Type", "application/json");
}

// Matches the exact path and keeps the order of the server's log.
std::vector<RecordedRequest> LoopbackAccountService::TokenRequests() const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.Requests()) {
    if (request.path == kTokenPath) found.push_back(std::move(request));
  }
  return found;
}

std::vector<RecordedRequest> LoopbackAccountService::TimestampRequests() const {
  std::vector<RecordedRequest> found;
  for (auto& request : server_.Requests()) {
    if (request.path == kTimestampPath) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace tesk::test
