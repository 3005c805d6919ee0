#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/LoopbackAnswer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// The platform's lookup service on a loopback HTTP service. Below its base
/// path it answers "/platform/apis" and "/resources/{name}/apis" with what a
/// test set; the name is percent-decoded before it is looked up, and a
/// resource without an answer gets 404.
class LoopbackLookupService {
 public:
  /// One entry of a lookup answer.
  struct Entry {
    std::string api;
    std::string version;
    std::string base_url;
    std::map<std::string, std::string> parameters;
  };

  /// Installs the routes on `server`, which must outlive this service.
  explicit LoopbackLookupService(LoopbackHttpServer& server, std::string base_path = "/lookup/v1");

  /// The base URL to hand out as the lookup endpoint.
  std::string Endpoint() const;

  /// Answers every request for the platform's own list.
  void SetPlatformAnswer(LoopbackAnswer answer);
  /// Answers every request for the resource named `name` (before encoding).
  void SetResourceAnswer(const std::string& name, LoopbackAnswer answer);

  /// A 200 answer listing `entries` as a JSON array; add headers to it as
  /// needed.
  static LoopbackAnswer ListAnswer(const std::vector<Entry>& entries);
  /// The JSON array of `entries`; an entry's empty base URL is left out, as
  /// a service that lists none would.
  static std::string ToJson(const std::vector<Entry>& entries);

  /// The requests received below the base path, in order of arrival.
  std::vector<RecordedRequest> Lookups() const;

  struct State;

 private:
  LoopbackHttpServer& server_;
  std::string base_path_;
  std::shared_ptr<State> state_;
};

}  // namespace tesk::test
