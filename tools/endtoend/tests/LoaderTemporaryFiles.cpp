#include "tools/endtoend/tests/LoaderTemporaryFiles.h"

#include <filesystem>

namespace tesk::endtoend {

std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const char* output : {"/geodata", "/rawdata"}) {
    if (!fs::exists(folder + output)) {
      continue;
    }
    for (const auto& entry : fs::directory_iterator(folder + output)) {
      if (entry.path().filename().string().find(".tmp") != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

}  // namespace tesk::endtoend
