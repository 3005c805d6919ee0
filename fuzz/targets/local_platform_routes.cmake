tesk_add_fuzz_target(NAME local_platform_routes
  SOURCES LocalPlatformRoutesFuzzer.cpp
  DEPS tesk_localplatform
  LABEL loader)
