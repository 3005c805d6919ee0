#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoopbackAnswer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// The platform's account service on a loopback HTTP service: "/oauth2/token"
/// and "/timestamp" answer with what a test scripted. Scripted answers are
/// given in order, and the last one answers every request after it.
class LoopbackAccountService {
 public:
  /// Installs the routes on `server`, which must outlive this service. Until
  /// scripted, the token route grants "token-1" for an hour and the time
  /// route answers 404.
  explicit LoopbackAccountService(LoopbackHttpServer& server);

  /// The token endpoint URL to put into credentials.
  std::string TokenEndpointUrl() const;

  void SetTokenAnswers(std::vector<LoopbackAnswer> answers);
  void SetTimestampAnswers(std::vector<LoopbackAnswer> answers);

  /// A 200 answer granting `access_token` for `expires_in` seconds.
  static LoopbackAnswer TokenAnswer(const std::string& access_token, std::int64_t expires_in = 3600);
  /// An error answer with the service's "errorCode" and "message".
  static LoopbackAnswer ErrorAnswer(int status, std::int64_t error_code, const std::string& message);

  /// The requests received on each route, in order of arrival.
  std::vector<RecordedRequest> TokenRequests() const;
  std::vector<RecordedRequest> TimestampRequests() const;

  struct State;

 private:
  LoopbackHttpServer& server_;
  std::shared_ptr<State> state_;
};

}  // namespace tesk::test
