#pragma once

#include <string>
#include <vector>

namespace tesk::offline_example {

/// The whole content of the file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

/// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

/// The story of a run of the offline example: its standard output without
/// the lines that report the run's own downloads ("  progress: ",
/// "  done: "), which depend on what the folder held already.
std::string Story(const std::string& printed);

}  // namespace tesk::offline_example
