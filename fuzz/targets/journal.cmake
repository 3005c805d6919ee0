tesk_add_fuzz_target(NAME journal
  SOURCES JournalFuzzer.cpp
  DEPS tesk_offline_common
  LABEL offline)
