tesk_add_fuzz_target(NAME cache_key_lists
  SOURCES CacheKeyListsFuzzer.cpp
  DEPS tesk_cache
  LABEL cache)
