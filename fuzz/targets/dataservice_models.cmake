tesk_add_fuzz_target(NAME dataservice_models
  SOURCES DataServiceModelsFuzzer.cpp
  DEPS tesk_dataservice
  LABEL dataservice)
