tesk_add_fuzz_target(NAME loader_arguments
  SOURCES LoaderArgumentsFuzzer.cpp
  DEPS tesk_loader
  LABEL loader)
