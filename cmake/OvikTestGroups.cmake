# Registers the tests of one GoogleTest program with CTest in groups of whole
# test suites, each group one process. Run by CTest (the program's include
# file, see ovik_add_test) whenever the program is newer than its list.
#
# A sanitised test process costs far more to start and end than most tests
# take to run (Qt, fonts, the sanitizers' own set-up and leak check), so one
# process per test case spent most of the suite's time on starting and
# ending; a group of suites shares that cost and still leaves enough groups to
# keep every core busy.
#
# Expects: OVIK_GROUP_PROGRAM (the program), OVIK_GROUP_NAME (its name),
# OVIK_GROUP_LIST (the file to write), OVIK_GROUP_SIZE (tests per group),
# OVIK_GROUP_TIMEOUT (seconds per test case), OVIK_GROUP_ENV (the test
# environment, a list of NAME=VALUE), OVIK_GROUP_WORKDIR.

function(ovik_write_test_groups)
  execute_process(
    COMMAND /usr/bin/env ${OVIK_GROUP_ENV} ${OVIK_GROUP_PROGRAM} --gtest_list_tests
    WORKING_DIRECTORY ${OVIK_GROUP_WORKDIR}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 120)
  if(NOT result EQUAL 0)
    # A program that cannot list its tests is one failing test, so the run
    # shows why instead of leaving the program out.
    file(WRITE ${OVIK_GROUP_LIST}
      "add_test(${OVIK_GROUP_NAME}:list ${OVIK_GROUP_PROGRAM} --gtest_list_tests)\n")
    message(WARNING "${OVIK_GROUP_NAME} could not list its tests (${result}): ${errors}")
    return()
  endif()

  # The listing: "Suite." lines, each followed by "  Case" lines (either may
  # carry a "  # ..." comment on its parameters).
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite ${CMAKE_MATCH_1})
      list(APPEND suites ${suite})
      set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND suite)
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()

  set(environment "")
  foreach(entry IN LISTS OVIK_GROUP_ENV)
    string(APPEND environment " [==[${entry}]==]")
  endforeach()

  set(script "")
  set(members)
  set(size 0)
  list(LENGTH suites remaining)
  foreach(suite IN LISTS suites)
    list(APPEND members ${suite})
    math(EXPR size "${size} + ${count_${suite}}")
    math(EXPR remaining "${remaining} - 1")
    if(size GREATER_EQUAL OVIK_GROUP_SIZE OR remaining EQUAL 0)
      list(GET members 0 first)
      list(GET members -1 last)
      if(first STREQUAL last)
        set(test "${OVIK_GROUP_NAME}:${first}")
      else()
        set(test "${OVIK_GROUP_NAME}:${first}..${last}")
      endif()
      list(TRANSFORM members APPEND ".*")
      list(JOIN members ":" filter)
      math(EXPR timeout "${size} * ${OVIK_GROUP_TIMEOUT}")
      if(timeout GREATER 1800)
        set(timeout 1800)
      endif()
      string(APPEND script
        "add_test([==[${test}]==] /usr/bin/env${environment} [==[${OVIK_GROUP_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${OVIK_GROUP_WORKDIR}]==] TIMEOUT ${timeout})\n")
      set(members)
      set(size 0)
    endif()
  endforeach()
  file(WRITE ${OVIK_GROUP_LIST} "${script}")
endfunction()
