tesk_add_fuzz_target(NAME loader_converters
  SOURCES LoaderConvertersFuzzer.cpp
  DEPS tesk_loader
  LABEL loader)
