#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tesk::client {

/// One entry of a lookup answer: a service, its version and the base URL at
/// which it is reached, with the service's parameters.
class Api {
 public:
  using Parameters = std::map<std::string, std::string>;

  Api() = default;
  Api(std::string api, std::string version, std::string base_url, Parameters parameters = {})
      : api_(std::move(api)),
        version_(std::move(version)),
        base_url_(std::move(base_url)),
        parameters_(std::move(parameters)) {}
  virtual ~Api() = default;

  Api(const Api&) = default;
  Api& operator=(const Api&) = default;
  Api(Api&&) = default;
  Api& operator=(Api&&) = default;

  const std::string& GetApi() const { return api_; }
  void SetApi(std::string api) { api_ = std::move(api); }
  const std::string& GetVersion() const { return version_; }
  void SetVersion(std::string version) { version_ = std::move(version); }
  const std::string& GetBaseUrl() const { return base_url_; }
  void SetBaseUrl(std::string base_url) { base_url_ = std::move(base_url); }
  const Parameters& GetParameters() const { return parameters_; }
  void SetParameters(Parameters parameters) { parameters_ = std::move(parameters); }

 private:
  std::string api_;
  std::string version_;
  std::string base_url_;
  Parameters parameters_;
};

/// The entries of a lookup answer, in the order of its JSON array.
using Apis = std::vector<Api>;

}  // namespace tesk::client
