tesk_add_fuzz_target(NAME response_headers
  SOURCES ResponseHeadersFuzzer.cpp
  DEPS tesk_core
  LABEL core)
