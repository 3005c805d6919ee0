tesk_add_fuzz_target(NAME version_patch
  SOURCES VersionPatchFuzzer.cpp
  DEPS tesk_bundle_patch
  LABEL bundles)
