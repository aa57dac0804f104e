# One helper per kind of target, so that every library, test, fuzz target and
# benchmark is declared the same way.
#
# ovik_add_library(<name> [STATIC|SHARED] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                  [OUTPUT_NAME <name>])
#   Makes target ovik_<name> with alias Ovik::<Name>. Public headers live in
#   <folder>/include and are included as "<subfolder>/<header>.h"; everything
#   else in the folder is private to it.
function(ovik_add_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED" "OUTPUT_NAME;ALIAS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  add_library(ovik_${name} ${kind} ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(Ovik::${ARG_ALIAS} ALIAS ovik_${name})
  else()
    string(SUBSTRING ${name} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${name} 1 -1 rest)
    add_library(Ovik::${first}${rest} ALIAS ovik_${name})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(ovik_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(ovik_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(ovik_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(ovik_${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  if(kind STREQUAL SHARED)
    # Shared libraries export only what is marked with OVIK_EXPORT.
    set_target_properties(ovik_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                  VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# ovik_add_program(<name> SOURCES ... [LIBS ...])
#   An executable named exactly <name> (the shipped program name).
function(ovik_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# Environment every test runs in: headless Qt, a private home for all the
# per-user folders, and a private runtime folder.
set(OVIK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(OVIK_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "OVIK_HOME=${OVIK_TEST_HOME}"
  "XDG_RUNTIME_DIR=${OVIK_TEST_HOME}/run"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp"
  "OVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "OVIK_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
file(MAKE_DIRECTORY ${OVIK_TEST_HOME}/run)
file(CHMOD ${OVIK_TEST_HOME}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# ovik_add_test(<name> SOURCES ... [LIBS ...])
#   A GoogleTest program; each test case becomes one CTest test.
function(ovik_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE OVIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # The test environment travels as an "env" prefix of the command: the
  # discovery script would split an ENVIRONMENT list into separate properties.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${OVIK_TEST_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# ovik_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> MAX_LEN <bytes>)
#   With FUZZ=ON (clang) a libFuzzer program <name> that runs with
#   -max_len=<bytes> unless its command line gives another; in every build
#   also <name>_corpus, which feeds each file of the checked-in corpus to the
#   same entry point and runs as a test. MAX_LEN is what the target's input
#   needs: whole frames, packages or pictures of the sizes that reach the
#   paths under test, and more than a cap the code enforces.
function(ovik_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    message(FATAL_ERROR "ovik_add_fuzzer(${name}): MAX_LEN is required")
  endif()
  add_executable(${name}_corpus ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/corpus_main.cpp)
  target_link_libraries(${name}_corpus PRIVATE ${ARG_LIBS})
  add_test(NAME fuzz_corpus.${name} COMMAND ${name}_corpus ${ARG_CORPUS})
  set_tests_properties(fuzz_corpus.${name} PROPERTIES ENVIRONMENT "${OVIK_TEST_ENV}" TIMEOUT 300)
  if(FUZZ)
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_options.cpp)
    target_compile_definitions(${name} PRIVATE OVIK_FUZZ_MAX_LEN=${ARG_MAX_LEN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# ovik_add_bench(<name> SOURCES ... [LIBS ...])
#   A Google Benchmark program; scripts/bench runs every one of them.
function(ovik_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
