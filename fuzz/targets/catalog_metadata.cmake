tesk_add_fuzz_target(NAME catalog_metadata
  SOURCES CatalogMetadataFuzzer.cpp
  DEPS tesk_catalog tesk_schema
  LABEL catalog)
