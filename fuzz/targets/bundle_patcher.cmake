tesk_add_fuzz_target(NAME bundle_patcher
  SOURCES BundlePatcherFuzzer.cpp
  DEPS tesk_bundle_patch tesk_bundle_testing tesk_decoder tesk_schema
  LABEL bundles)
