tesk_add_fuzz_target(NAME common_types
  SOURCES CommonTypesFuzzer.cpp
  DEPS tesk_schema tesk_packed
  LABEL schema)
