# Runs scripts/skipped-tests.py on the results of a real CTest run of a small project: two
# GoogleTest cases of one suite skipped for one reason and one of another suite for another, one
# skipped without a message, a plain test skipped by what it printed, a test that passed and one
# that failed. Passes when the script's one line names each skipped suite and test with its
# reason, and nothing else.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... -DPYTHON=python3 -P check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/project")
# Each test prints what it would print and ends as it would: a skipped GoogleTest case passes.
file(WRITE "${WORK_DIR}/project/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
function(printing name text)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${text}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\];is not installed")
endfunction()
printing(McpStdio.Lists "[ RUN      ] McpStdio.Lists\nmcp_test.cpp:12: Skipped\nthe server is not installed\n[  SKIPPED ] McpStdio.Lists (0 ms)")
printing(Wire/McpStdio.Calls/1 "mcp_test.cpp:40: Skipped\nthe server is not installed\n[  SKIPPED ] Wire/McpStdio.Calls/1")
printing(OtlpCheck.Decodes "otlp_test.cpp:7: Skipped\nthe SDK is missing\n[  SKIPPED ] OtlpCheck.Decodes")
printing(Feedback.Persists "store_test.cpp:9: Skipped\n\n[  SKIPPED ] Feedback.Persists (1 ms)")
printing(example.agent "(model: scripted)\nagent: the server is not installed; install it (skipped)")
printing(Ran.Passes "[       OK ] Ran.Passes")
add_test(NAME Ran.Fails COMMAND ${CMAKE_COMMAND} -E false)
]=])
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/project" -B "${WORK_DIR}/build"
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "error: the project did not configure (${status})")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir "${WORK_DIR}/build"
                        --output-junit results.xml OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND "${PYTHON}" "${KORVEL_SOURCE_DIR}/scripts/skipped-tests.py"
                        "${WORK_DIR}/build/results.xml"
                OUTPUT_VARIABLE line RESULT_VARIABLE status)
string(CONCAT want "skipped 5 tests: McpStdio x2 (the server is not installed); OtlpCheck (the "
                  "SDK is missing); Feedback (no reason given); example.agent (agent: the server "
                  "is not installed; install it (skipped))\n")
if(NOT status EQUAL 0 OR NOT line STREQUAL want)
  message(FATAL_ERROR "error: the script printed (status ${status})\n  ${line}expected\n  ${want}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
