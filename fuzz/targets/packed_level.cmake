tesk_add_fuzz_target(NAME packed_level
  SOURCES PackedLevelFuzzer.cpp PackedFuzzSchema.cpp
  DEPS tesk_packed tesk_packed_testing
  LABEL packed)
