tesk_add_fuzz_target(NAME place_layers
  SOURCES PlaceLayersFuzzer.cpp
  DEPS tesk_schema tesk_packed
  LABEL schema)
