/*
 * Makes a uniquely named folder under the system's temporary path and removes it with its contents
 * on destruction.
 */
#include "tests/support/TempDirectory.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tesk::test {

TempDirectory::TempDirectory() {
  const std::string pattern = (std::filesystem::temp_directory_path() / "tesk-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory from " + pattern);
  }
  path_ = buffer.data();
}

TempDirectory::~TempDirectory() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace tesk::test
