tesk_add_fuzz_target(NAME catalog_configuration
  SOURCES CatalogConfigurationFuzzer.cpp
  DEPS tesk_decoder tesk_schema
  LABEL decoder)
