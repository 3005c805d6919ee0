// Writes the sample catalog folder that the local platform service serves.
// Usage: samplecatalog <folder>
#include <cstdio>
#include <exception>

#include "tools/samplecatalog/SampleCatalog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s <folder>\n", argc > 0 ? argv[0] : "samplecatalog");
    return 2;
  }
  try {
    tesk::samplecatalog::SampleCatalog::Write(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "samplecatalog: %s\n", e.what());
    return 1;
  }
  return 0;
}
