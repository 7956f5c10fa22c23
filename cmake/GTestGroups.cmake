# Run at build time (cmake -P) after a GoogleTest binary is linked: lists its
# cases and writes CTEST_FILE, which registers one CTest test per group of
# cases instead of one per case. Each test process pays the sanitizers'
# start-up and leak check once, so fewer processes save CPU time; a suite of
# more than MAX_GROUP cases is split into numbered groups so that no group
# becomes a long serial tail. A group is named after its suite (`BaseDeflate`,
# or `EditorMainWindow/2` for the second group of a split suite), so
# `ctest -R Suite` still picks a suite; the binary's own output names each
# failing case.
#
# Variables: TEST_EXECUTABLE, CTEST_FILE, WORKING_DIR, TEST_ENV (NAME=VALUE
# entries separated by "|"), MAX_GROUP, GROUP_TIMEOUT (seconds per case; a
# group gets at most 1800).
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                WORKING_DIRECTORY ${WORKING_DIR}
                TIMEOUT 60
                RESULT_VARIABLE result
                OUTPUT_VARIABLE output
                ERROR_VARIABLE error_output)
if(NOT result EQUAL 0)
  file(REMOVE ${CTEST_FILE})
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}\n${error_output}")
endif()

# Lines "Suite.  # TypeParam = ..." and "  Case  # GetParam() = ...".
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  +(.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND cases_${suite_id} "${name}")
  else()
    string(STRIP "${line}" suite)
    string(REGEX REPLACE "\\.$" "" suite "${suite}")
    list(LENGTH suites suite_id)
    list(APPEND suites "${suite}")
    set(cases_${suite_id})
  endif()
endforeach()

string(REPLACE "|" ";" env "${TEST_ENV}")
set(content "")
set(index 0)
foreach(suite IN LISTS suites)
  set(cases ${cases_${index}})
  math(EXPR index "${index} + 1")
  list(LENGTH cases count)
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR groups "(${count} + ${MAX_GROUP} - 1) / ${MAX_GROUP}")
  math(EXPR per_group "(${count} + ${groups} - 1) / ${groups}")
  set(group 1)
  set(filter "")
  set(in_group 0)
  set(position 0)
  foreach(case IN LISTS cases)
    if(filter STREQUAL "")
      set(filter "${suite}.${case}")
    else()
      string(APPEND filter ":${suite}.${case}")
    endif()
    math(EXPR in_group "${in_group} + 1")
    math(EXPR position "${position} + 1")
    if(in_group EQUAL per_group OR position EQUAL count)
      if(groups EQUAL 1)
        set(name "${suite}")
        set(filter "${suite}.*")
      else()
        set(name "${suite}/${group}")
      endif()
      math(EXPR timeout "${in_group} * ${GROUP_TIMEOUT}")
      if(timeout GREATER 1800)
        set(timeout 1800)
      endif()
      string(APPEND content
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gd_skipped_exit_code=77)\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
        " SKIP_RETURN_CODE 77 TIMEOUT ${timeout} ENVIRONMENT [==[${env}]==])\n")
      math(EXPR group "${group} + 1")
      set(filter "")
      set(in_group 0)
    endif()
  endforeach()
endforeach()
file(WRITE ${CTEST_FILE} "${content}")
