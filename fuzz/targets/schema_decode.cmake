tesk_add_fuzz_target(NAME schema_decode
  SOURCES SchemaDecodeFuzzer.cpp
  DEPS tesk_test_schema tesk_packed
  LABEL schema)
