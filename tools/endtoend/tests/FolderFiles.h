#pragma once

#include <string>
#include <vector>

namespace tesk::endtoend {

/// The whole content of the file at `path`; "" when it cannot be read.
std::string ReadAll(const std::string& path);

/// Makes the file at `path` hold `text` alone.
void WriteAll(const std::string& path, const std::string& text);

/// The paths of the files below `folder`'s geodata/ and rawdata/ whose
/// names hold ".tmp": the writers' temporary files, the loader's own or
/// others'.
std::vector<std::string> TemporaryFilesIn(const std::string& folder);

}  // namespace tesk::endtoend
