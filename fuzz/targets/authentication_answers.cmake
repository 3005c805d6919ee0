tesk_add_fuzz_target(NAME authentication_answers
  SOURCES AuthenticationAnswersFuzzer.cpp
  DEPS tesk_authentication
  LABEL authentication)
