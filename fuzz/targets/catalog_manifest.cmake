tesk_add_fuzz_target(NAME catalog_manifest
  SOURCES CatalogManifestFuzzer.cpp
  DEPS tesk_localplatform
  LABEL loader)
