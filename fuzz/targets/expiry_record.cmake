tesk_add_fuzz_target(NAME expiry_record
  SOURCES ExpiryRecordFuzzer.cpp
  DEPS tesk_cache
  LABEL cache)
