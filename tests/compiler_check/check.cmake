# Configures korvel with compilers it does not support, as a top-level project and under a
# parent's add_subdirectory, and checks that configuring stops with a message naming clang 16
# and the presets.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DWORK_DIR=... "-DCOMPILERS=g++;clang++-14" -P check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/parent/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
add_subdirectory(\"${KORVEL_SOURCE_DIR}\" korvel)
")

set(checked 0)
foreach(compiler IN LISTS COMPILERS)
  find_program(path "${compiler}" NO_CACHE)
  if(NOT path)
    continue()
  endif()
  foreach(source "${KORVEL_SOURCE_DIR}" "${WORK_DIR}/parent")
    string(MAKE_C_IDENTIFIER "${compiler}${source}" name)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S "${source}" -B "${WORK_DIR}/${name}" -G Ninja
              "-DCMAKE_CXX_COMPILER=${path}"
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(status EQUAL 0)
      message(FATAL_ERROR "configuring ${source} with ${compiler} succeeded")
    endif()
    # CMake wraps the message; read it as one line.
    string(REGEX REPLACE "[ \n]+" " " err "${err}")
    if(NOT err MATCHES "needs clang 16 or later" OR NOT err MATCHES "cmake --preset dev")
      message(FATAL_ERROR "configuring ${source} with ${compiler} failed otherwise:\n${err}")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "none of ${COMPILERS} is installed")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
