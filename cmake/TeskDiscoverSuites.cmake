# Run after a test program is linked: lists its GoogleTest suites and writes
# one ctest test per suite (the program run with a filter on that suite).
# A process per suite rather than per test case: every run of a sanitized
# test program pays for its start-up and leak check, and the map schema
# registers itself at each start, which made process starts a large part of
# the test time.
# Inputs: TEST_EXECUTABLE, TEST_LABEL, TEST_TIMEOUT, TEST_WORKING_DIR, CTEST_FILE.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines are the unindented ones ending in "." (a "# TypeParam" comment
# may follow); everything else is a test case or gtest's own chatter.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] "
      "TIMEOUT ${TEST_TIMEOUT} WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
