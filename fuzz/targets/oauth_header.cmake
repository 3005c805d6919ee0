tesk_add_fuzz_target(NAME oauth_header
  SOURCES OAuthHeaderFuzzer.cpp
  DEPS tesk_localplatform
  LABEL loader)
