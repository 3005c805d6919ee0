#pragma once

#include <string>
#include <vector>

namespace tesk::endtoend {

/// The paths of the files below `folder`'s geodata/ and rawdata/ whose
/// names hold ".tmp": the writers' temporary files, the loader's own or
/// others'.
std::vector<std::string> TemporaryFilesIn(const std::string& folder);

}  // namespace tesk::endtoend
