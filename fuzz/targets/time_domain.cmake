tesk_add_fuzz_target(NAME time_domain
  SOURCES TimeDomainFuzzer.cpp
  DEPS tesk_loader
  LABEL loader)
