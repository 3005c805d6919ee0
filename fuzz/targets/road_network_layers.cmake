tesk_add_fuzz_target(NAME road_network_layers
  SOURCES RoadNetworkLayersFuzzer.cpp
  DEPS tesk_schema tesk_packed
  LABEL schema)
