tesk_add_fuzz_target(NAME map_regions
  SOURCES MapRegionsFuzzer.cpp
  DEPS tesk_catalog
  LABEL catalog)
