tesk_add_fuzz_target(NAME bundle_reader
  SOURCES BundleReaderFuzzer.cpp
  DEPS tesk_bundles tesk_decoder tesk_schema
  LABEL bundles)
