tesk_add_fuzz_target(NAME routing_layers
  SOURCES RoutingLayersFuzzer.cpp
  DEPS tesk_schema tesk_packed
  LABEL schema)
