tesk_add_fuzz_target(NAME area_layers
  SOURCES AreaLayersFuzzer.cpp
  DEPS tesk_schema tesk_packed
  LABEL schema)
