# Turns the calling folder's tests/ into one GoogleTest program whose tests
# carry a ctest label. The program itself is made in tesk_finalize_tests(), once
# every library of the tree is known.
# Usage: tesk_add_tests(LABEL core DEPS tesk_core [TIMEOUT seconds] [NAME prog]
#                       [TOOLS target...])
# Sources below tests/tools/ are not part of the program: they build helper
# programs (tesk_add_test_tool) that tests start as processes of their own.
# Each tool named in TOOLS is built before the program, which finds it
# through the definition TESK_TOOL_<TARGET IN UPPER CASE>, its full path.
function(tesk_add_tests)
  if(NOT TESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;NAME" "DEPS;TOOLS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "tesk_add_tests needs a LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_NAME)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" rel "${rel}")
    set(ARG_NAME "${rel}_tests")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/tools/")
  if(NOT sources)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TESK_TEST_PROGRAMS ${ARG_NAME})
  set_property(GLOBAL PROPERTY TESK_TEST_${ARG_NAME}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY TESK_TEST_${ARG_NAME}_DEPS ${ARG_DEPS})
  set_property(GLOBAL PROPERTY TESK_TEST_${ARG_NAME}_LABEL ${ARG_LABEL})
  set_property(GLOBAL PROPERTY TESK_TEST_${ARG_NAME}_TIMEOUT ${ARG_TIMEOUT})
  set_property(GLOBAL PROPERTY TESK_TEST_${ARG_NAME}_TOOLS "${ARG_TOOLS}")
endfunction()

# A helper program that tests start, built from the calling folder's
# tests/tools/ with the same warnings and sanitizers as the tests.
# Usage: tesk_add_test_tool(name SOURCES tests/tools/x.cpp DEPS tesk_core)
function(tesk_add_test_tool name)
  if(NOT TESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tesk_target_warnings(${name})
endfunction()

function(tesk_finalize_tests)
  if(NOT TESK_BUILD_TESTS)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY TESK_TEST_PROGRAMS)
  foreach(prog IN LISTS programs)
    get_property(sources GLOBAL PROPERTY TESK_TEST_${prog}_SOURCES)
    get_property(deps GLOBAL PROPERTY TESK_TEST_${prog}_DEPS)
    get_property(label GLOBAL PROPERTY TESK_TEST_${prog}_LABEL)
    get_property(timeout GLOBAL PROPERTY TESK_TEST_${prog}_TIMEOUT)
    get_property(tools GLOBAL PROPERTY TESK_TEST_${prog}_TOOLS)
    add_executable(${prog} ${sources})
    target_link_libraries(${prog} PRIVATE ${deps} tesk_test_support GTest::gmock GTest::gtest_main)
    foreach(tool IN LISTS tools)
      add_dependencies(${prog} ${tool})
      string(TOUPPER "${tool}" tool_name)
      target_compile_definitions(${prog} PRIVATE "TESK_TOOL_${tool_name}=\"$<TARGET_FILE:${tool}>\"")
    endforeach()
    tesk_target_warnings(${prog})
    # Test code itself needs no optimisation even under the sanitizers; the
    # libraries it drives keep theirs. This halves the tests' compile time.
    target_compile_options(${prog} PRIVATE $<$<CONFIG:Debug>:-O0>)
    # Reading the gtest and protobuf headers is most of a test file's compile
    # time; batches of test files read them once. File-local helpers of test
    # files therefore need names of their own within a program.
    set_target_properties(${prog} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    # One ctest test per suite; a suite may take several times a test's limit.
    math(EXPR suite_timeout "${timeout} * 5")
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${prog}_suites.cmake)
    add_custom_command(TARGET ${prog} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
              -D TEST_EXECUTABLE=$<TARGET_FILE:${prog}>
              -D TEST_LABEL=${label}
              -D TEST_TIMEOUT=${suite_timeout}
              -D TEST_WORKING_DIR=${CMAKE_BINARY_DIR}
              -D CTEST_FILE=${ctest_file}
              -P ${PROJECT_SOURCE_DIR}/cmake/TeskDiscoverSuites.cmake
      BYPRODUCTS ${ctest_file}
      VERBATIM)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
  endforeach()
endfunction()
