tesk_add_fuzz_target(NAME get_max_age
  SOURCES GetMaxAgeFuzzer.cpp
  DEPS tesk_core
  LABEL core)
