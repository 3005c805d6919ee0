tesk_add_fuzz_target(NAME optimized_archive
  SOURCES OptimizedArchiveFuzzer.cpp
  DEPS tesk_cache_optimized tesk_cache
  LABEL cache)
