# One language standard and one warning set for all of our own code.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(TESK_CCACHE ccache)
if(TESK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TESK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TESK_CCACHE})
endif()

# The gold linker links our large sanitized programs in about two thirds of the
# CPU time of the default one; it comes with binutils, so it is used when the
# toolchain accepts it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold TESK_LINKER_GOLD)
if(TESK_LINKER_GOLD)
  add_link_options(-fuse-ld=gold)
endif()

option(TESK_WARNINGS_AS_ERRORS "Treat compiler warnings in our code as errors" OFF)

# Applies the project's warnings to a target of ours. Third-party headers come
# in through imported targets, which CMake marks as SYSTEM.
function(tesk_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
  if(TESK_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of ours: sources, public include root at the repository root.
# Usage: tesk_add_library(name SOURCES ... [DEPS ...] [INTERFACE] [UNITY])
# UNITY compiles the sources in batches that read the common headers once.
# A library that takes it keeps file-local names (anonymous namespace)
# unique across its sources: a file's log tag is k<FileName>LogTag, and other
# helpers get names of their own.
function(tesk_add_library name)
  cmake_parse_arguments(ARG "INTERFACE;UNITY" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    tesk_target_warnings(${name})
    if(ARG_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endif()
endfunction()
