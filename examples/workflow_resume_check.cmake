# Runs the digest whole, then again killed after two completed nodes and taken over by a second
# process: the taken-over run must end with the whole run's channels.
#   cmake -DEXAMPLE=<workflow_resume> -DWORK_DIR=<dir> -P workflow_resume_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_example expected_status out)
  execute_process(COMMAND "${EXAMPLE}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE text
                  ERROR_VARIABLE text)
  message("$ workflow_resume ${ARGN}\n${text}")
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "error: exit status ${status}, expected ${expected_status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(channels_of text out)
  string(REGEX MATCH "channels: [^\n]*" line "${text}")
  if(NOT line)
    message(FATAL_ERROR "error: no channels printed")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

run_example(0 whole run "${WORK_DIR}/whole.db")
run_example(3 died run "${WORK_DIR}/killed.db" --die-after 2)
run_example(0 resumed resume "${WORK_DIR}/killed.db")
channels_of("${whole}" want)
channels_of("${resumed}" got)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "error: the resumed run ended with\n  ${got}\nthe whole run with\n  ${want}")
endif()
if(NOT resumed MATCHES "not run again: weather, news\n")
  message(FATAL_ERROR "error: the resumed run ran again what the killed one had completed")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
