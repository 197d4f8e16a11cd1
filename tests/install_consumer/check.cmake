# Installs the built korvel into a scratch prefix, moves the prefix elsewhere (an installed tree
# must not depend on where it was first put) and builds a consumer against it through
# find_package and through pkg-config; then checks that a project adding korvel's sources with
# add_subdirectory gets korvel::korvel and none of korvel's own tests, benchmarks or examples.
# Every consumer must read the build options as the library was built (KORVEL_WITH_OTEL: ON or
# OFF), whatever its build system, so no installed header may test a macro the tree leaves undefined.
#
#   cmake -DKORVEL_SOURCE_DIR=... -DKORVEL_BUILD_DIR=... -DWORK_DIR=... -DLIBDIR=lib
#         -DCXX_COMPILER=clang++-16 "-DCXX_FLAGS=-fsanitize=address,undefined"
#         -DKORVEL_WITH_OTEL=ON -P check.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

if(KORVEL_WITH_OTEL)
  set(otel_available true)
else()
  set(otel_available false)
endif()

function(expect_greeting output how)
  if(NOT output MATCHES
     "^korvel [0-9]+\\.[0-9]+\\.[0-9]+ {\"answer\": 42}\notel available: ${otel_available}\n")
    message(FATAL_ERROR "the consumer built through ${how} printed: ${output}")
  endif()
endfunction()

# Macros that an installed header tests in a conditional but no installed header defines: a
# consumer would read them as 0 (or fail on them) while the library was built with a value.
# Names the compiler predefines (__x__) and the consumer's own NDEBUG are theirs to set.
function(expect_defined_conditionals include_dir)
  file(GLOB_RECURSE headers "${include_dir}/*.hpp")
  set(tested "")
  set(defined "")
  foreach(header IN LISTS headers)
    file(STRINGS "${header}" conditionals REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(]")
    foreach(line IN LISTS conditionals)
      string(REGEX REPLACE "//.*|/\\*.*" "" line "${line}")
      string(REGEX REPLACE "^[ \t]*#[ \t]*[a-z]+" "" line "${line}")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${line}")
      foreach(name IN LISTS names)
        if(NOT name STREQUAL "defined" AND NOT name MATCHES "^__" AND NOT name STREQUAL "NDEBUG")
          list(APPEND tested "${name}|${header}")
        endif()
      endforeach()
    endforeach()
    file(STRINGS "${header}" definitions REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_]")
    foreach(line IN LISTS definitions)
      string(REGEX REPLACE "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" name "${line}")
      list(APPEND defined "${name}")
    endforeach()
  endforeach()
  foreach(entry IN LISTS tested)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 header)
    if(NOT name IN_LIST defined)
      file(RELATIVE_PATH shown "${include_dir}" "${header}")
      message(FATAL_ERROR "the installed ${shown} tests ${name}, which no installed header defines")
    endif()
  endforeach()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${KORVEL_BUILD_DIR}" --prefix "${WORK_DIR}/staged")
file(RENAME "${WORK_DIR}/staged" "${WORK_DIR}/prefix")
set(prefix "${WORK_DIR}/prefix")
set(consumer "${KORVEL_SOURCE_DIR}/tests/install_consumer")
expect_defined_conditionals("${prefix}/include")

# find_package
run(${CMAKE_COMMAND} -S "${consumer}" -B "${WORK_DIR}/find_package" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/find_package")
run("${WORK_DIR}/find_package/consumer")
expect_greeting("${run_output}" find_package)

# pkg-config
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
run(pkg-config --cflags --libs korvel)
string(STRIP "${run_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run("${CXX_COMPILER}" ${cxx_flags} "${consumer}/consumer.cpp" ${pkg_flags}
    -o "${WORK_DIR}/pkg_config_consumer")
# The consumer opens with exporters.hpp; the header it gathers must compile alone as well.
file(WRITE "${WORK_DIR}/otel_alone.cpp" "#include \"korvel/observability/exporters/otel.hpp\"\n")
run("${CXX_COMPILER}" ${cxx_flags} -fsyntax-only "${WORK_DIR}/otel_alone.cpp" ${pkg_flags})
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}" "${WORK_DIR}/pkg_config_consumer")
expect_greeting("${run_output}" pkg-config)

# add_subdirectory (configure only: the build is the one above)
file(WRITE "${WORK_DIR}/parent/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
add_subdirectory(\"${KORVEL_SOURCE_DIR}\" korvel)
if(NOT TARGET korvel::korvel)
  message(FATAL_ERROR \"no korvel::korvel target under add_subdirectory\")
endif()
foreach(target korvel_host_tests quickstart async_bench)
  if(TARGET \${target})
    message(FATAL_ERROR \"korvel's \${target} came along under add_subdirectory\")
  endif()
endforeach()
")
run(${CMAKE_COMMAND} -S "${WORK_DIR}/parent" -B "${WORK_DIR}/parent/build" -G Ninja
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
file(REMOVE_RECURSE "${WORK_DIR}")
