# AddressSanitizer and UndefinedBehaviorSanitizer for the whole tree. Any
# report aborts the program, so a test that trips one fails; leak detection
# stays on.
option(TESK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TESK_SANITIZE)
  set(TESK_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${TESK_SANITIZER_FLAGS})
  add_link_options(${TESK_SANITIZER_FLAGS})
  # UndefinedBehaviorSanitizer keeps a record with pointers for each check, in
  # writable data: a test program holds millions. As a position-independent
  # executable the loader relocates every one at each start (most of a short
  # test's time) and the linker writes a relocation for each (most of a link).
  # Sanitized programs are test builds, so they are linked at a fixed address.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # GCC's flow analysis sees the sanitizers' instrumentation and reports
  # uninitialised reads inside the standard library that cannot happen.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # Plain -O0 makes sanitized tests slow; -O1 keeps the stacks readable.
    add_compile_options(-O1)
  endif()
endif()

# Fuzzing by hand: with clang, -DTESK_FUZZ=ON instruments all of our code for
# libFuzzer and links the fuzz targets with it (see fuzz/CMakeLists.txt).
option(TESK_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)
if(TESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESK_FUZZ needs clang; configure with CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(TESK_SANITIZE)
    # RapidJSON's own headers trip UBSan on every document; the list exempts
    # them and nothing else.
    add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/rapidjson-ignorelist.txt)
  endif()
endif()
