/*
 * Prepares the home folder on disk, then filters a copy of this process's environment, which
 * itself stays unchanged.
 */
#include "tools/offline_example/tests/ExampleEnvironment.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tesk::offline_example {

std::vector<std::string> ExampleEnvironment(const std::string& profile,
                                            const authentication::AccessKeyCredentials& key,
                                            const std::string& token_url) {
  std::filesystem::create_directories(profile + "/.varnok");
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the function returns.
  std::ofstream(profile + "/.varnok/credentials.properties", std::ios::trunc)
      << "varnok.access.key.id = " << key.key_id << "\n"
      << "varnok.access.key.secret = " << key.secret << "\n"
      << "varnok.token.endpoint.url = " << token_url << "\n";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The "=" keeps longer names: HOMEPATH=x stays, HOME=x is dropped.
    if (text.rfind("HOME=", 0) != 0 && text.rfind("USERPROFILE=", 0) != 0 &&
        text.rfind("VARNOK_DIRECT_ENDPOINT=", 0) != 0) {
      environment.push_back(text);
    }
  }
  // The inherited entry was dropped above, so HOME occurs once.
  environment.push_back("HOME=" + profile);
  return environment;
}

}  // namespace tesk::offline_example
