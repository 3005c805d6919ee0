#pragma once

#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"

namespace tesk::offline_example {

/// Makes `profile` a home folder whose credentials file holds `key` with
/// `token_url`, and answers this process's environment for the example with
/// HOME set to it, without USERPROFILE or VARNOK_DIRECT_ENDPOINT (the caller
/// names the platform).
std::vector<std::string> ExampleEnvironment(const std::string& profile,
                                            const authentication::AccessKeyCredentials& key,
                                            const std::string& token_url);

}  // namespace tesk::offline_example
