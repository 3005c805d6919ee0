tesk_add_fuzz_target(NAME parse_apis
  SOURCES ParseApisFuzzer.cpp
  DEPS tesk_core
  LABEL core)
