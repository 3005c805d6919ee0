tesk_add_fuzz_target(NAME quad_tree_index
  SOURCES QuadTreeIndexFuzzer.cpp
  DEPS tesk_dataservice
  LABEL dataservice)
