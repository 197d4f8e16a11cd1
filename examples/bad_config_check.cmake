# Runs an example on configuration files its loader refuses: malformed YAML and JSON, values of
# the wrong type and a folder. Each run must end with exit status 1 and one error on standard
# error, from the example: one line naming it, then only the indented lines of the same message
# (a validation error puts each failing field on a line of its own). Each file is tried a few
# times, as a program that failed at once could hang at exit only now and then.
#   cmake -DEXAMPLE=<program> -DNAME=<its name> -DWORK_DIR=<dir> -P bad_config_check.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/folder")
file(WRITE "${WORK_DIR}/malformed.yaml" "engine: [unclosed\n")
file(WRITE "${WORK_DIR}/malformed.json" "{\"app_name\": \"unclosed\n")
file(WRITE "${WORK_DIR}/wrong_type.yaml" "port: eighty\n")
file(WRITE "${WORK_DIR}/list.yaml" "- app_name: listed\n")

foreach(config malformed.yaml malformed.json wrong_type.yaml list.yaml folder)
  foreach(attempt RANGE 1 5)
    # A run that hangs is ended here, well before CTest's own time-out, and named.
    execute_process(COMMAND "${EXAMPLE}" "${WORK_DIR}/${config}" RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_VARIABLE errors TIMEOUT 50)
    if(attempt EQUAL 1)
      message("$ ${NAME} ${config}\n${errors}")
    endif()
    if(NOT status STREQUAL "1")
      message(FATAL_ERROR "error: ${NAME} ${config} (run ${attempt}): exit status '${status}', "
                          "expected 1\n${errors}")
    endif()
    if(NOT errors MATCHES "^${NAME}: [^\n]+\n(  [^\n]+\n)*$")
      message(FATAL_ERROR "error: ${NAME} ${config}: expected one error starting '${NAME}: ' "
                          "on standard error")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
