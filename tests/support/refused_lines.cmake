# The comparison the checks of the house scripts share: runs SCRIPT over WORK_DIR, which holds
# shapes.cpp, removes WORK_DIR, and fails unless the script failed naming exactly the lines of
# shapes.cpp that end with "// refused", in order.
#
#   include("${CMAKE_CURRENT_LIST_DIR}/../support/refused_lines.cmake")
#   expect_refused_lines("${KORVEL_SOURCE_DIR}/scripts/check-text-hash.py")
function(expect_refused_lines script)
  file(STRINGS "${WORK_DIR}/shapes.cpp" lines)
  set(expected "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "// refused$")
      string(APPEND expected "${WORK_DIR}/shapes.cpp:${number}:")
    endif()
  endforeach()

  execute_process(COMMAND "${PYTHON}" "${script}" "${WORK_DIR}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "[^\n]*shapes\\.cpp:[0-9]+:" found "${out}")
  string(JOIN "" found ${found})
  file(REMOVE_RECURSE "${WORK_DIR}")
  if(status EQUAL 0 OR NOT found STREQUAL expected)
    message(FATAL_ERROR "expected a failure naming\n${expected}\ngot (${status}):\n${out}\n${err}")
  endif()
endfunction()
