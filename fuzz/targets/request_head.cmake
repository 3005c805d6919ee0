tesk_add_fuzz_target(NAME request_head
  SOURCES RequestHeadFuzzer.cpp
  DEPS tesk_localplatform tesk_loopback_http
  LABEL loader)
