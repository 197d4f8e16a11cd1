# npm ci of a test peer folder (its package.json and package-lock.json, and any FILES beside them)
# into TARGET_DIR. Never fails the build: when node, npm or the registry is missing, the tests
# that need the packages skip and say why. Without npm nothing is stamped, so the build that
# follows its install runs again.
#
#   cmake -DSOURCE_DIR=... -DTARGET_DIR=... -DSTAMP=... -DWHAT="the MCP test servers"
#         [-DFILES=a.js;b.js] -P npm_ci.cmake
file(MAKE_DIRECTORY "${TARGET_DIR}")
set(copied "${SOURCE_DIR}/package.json" "${SOURCE_DIR}/package-lock.json")
foreach(name IN LISTS FILES)
  list(APPEND copied "${SOURCE_DIR}/${name}")
endforeach()
file(COPY ${copied} DESTINATION "${TARGET_DIR}")
find_program(NPM npm)
if(NOT NPM)
  # Not stamped: the next build installs them once install-deps.sh has put npm in place.
  message(WARNING "npm not found: the tests that need ${WHAT} will skip; install it with "
                  "`bash scripts/install-deps.sh`")
  return()
endif()
execute_process(COMMAND "${NPM}" ci --ignore-scripts --no-audit --no-fund
                WORKING_DIRECTORY "${TARGET_DIR}" RESULT_VARIABLE result OUTPUT_QUIET
                ERROR_VARIABLE errors TIMEOUT 600)
if(NOT result EQUAL 0)
  message(WARNING "npm ci of ${WHAT} failed (${result}): the tests that need them will skip\n"
                  "${errors}")
endif()
# Stamped even after a failure so an offline build does not retry on every build; a changed lock
# file installs again.
file(TOUCH "${STAMP}")
