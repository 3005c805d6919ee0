/*
 * Small file helpers that read and write whole files byte for byte and look for leftover temporary
 * files in the two output folders.
 */
#include "tools/endtoend/tests/FolderFiles.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tesk::endtoend {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const char* output : {"/geodata", "/rawdata"}) {
    // directory_iterator throws on a missing folder, so an output not yet made counts as having
    // none.
    if (!fs::exists(folder + output)) {
      continue;
    }
    for (const auto& entry : fs::directory_iterator(folder + output)) {
      // Matches anywhere in the name, so "a.tmp.1" counts too; subfolders are not searched.
      if (entry.path().filename().string().find(".tmp") != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

}  // namespace tesk::endtoend
