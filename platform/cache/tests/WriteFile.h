#pragma once

#include <fstream>
#include <string>

namespace tesk::test {

/// Writes `bytes` as the whole of the file at `path`.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tesk::test
