/*
 * Reads a run's printed output and reduces it to the lines that can be compared between runs.
 */
#include "tools/offline_example/tests/ExampleStory.h"

#include <fstream>
#include <sstream>

namespace tesk::offline_example {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string Story(const std::string& printed) {
  std::string story;
  for (const std::string& line : Lines(printed)) {
    if (line.rfind("  progress: ", 0) != 0 && line.rfind("  done: ", 0) != 0) {
      // Each kept line ends in "\n", even a last one printed without it.
      story += line + "\n";
    }
  }
  return story;
}

}  // namespace tesk::offline_example
