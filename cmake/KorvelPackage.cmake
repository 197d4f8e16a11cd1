# korvel_package(<name> [DEPS <package>...] [LIBS <target>...])
#
# Declares the object library korvel_<name> from every .cpp below the calling folder, except those
# below a nested folder that has a CMakeLists.txt of its own: that folder is a package of its own.
# <name> is the folder's path below src/korvel/ with '/' turned into '_' (runtime/model/contracts
# → runtime_model_contracts), so a folder that holds layers of different height never forms a
# cycle. DEPS names the lower korvel packages it builds on (the target graph is the layering); LIBS
# names outside libraries. All packages end up in the one shared library `korvel`.
set_property(GLOBAL PROPERTY KORVEL_PACKAGES "")

# The build options that public headers test, written as a header of their own beside them (and
# installed with them) rather than passed as definitions, which a consumer outside CMake never sees.
set(KORVEL_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_options.hpp.in"
               "${KORVEL_GENERATED_INCLUDE_DIR}/korvel/build_options.hpp" @ONLY)

# korvel_shared_pch(<target> [LIBS <target>...] HEADERS <header>...)
#
# Declares <target>, an object library that holds nothing but one precompiled header of HEADERS,
# for other targets to take with `target_precompile_headers(... REUSE_FROM <target>)`: one copy on
# disk instead of one per target. LIBS are the libraries whose definitions and options the reusing
# targets share with it; clang refuses a precompiled header built with flags that differ.
function(korvel_shared_pch target)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Precompiled header holder; no code.\n")
  add_library(${target} OBJECT "${source}")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

korvel_shared_pch(korvel_package_pch LIBS nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
                  HEADERS <nlohmann/json.hpp> <fmt/format.h>)

function(korvel_package name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/src/korvel" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" expected "${relative}")
  if(NOT name STREQUAL expected)
    message(FATAL_ERROR "the package in src/korvel/${relative} must be named '${expected}'")
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(list IN LISTS nested_lists)
    get_filename_component(nested "${list}" DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${nested}/")
  endforeach()

  set(target korvel_${name})
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                                $<BUILD_INTERFACE:${KORVEL_GENERATED_INCLUDE_DIR}>)
    foreach(dep IN LISTS ARG_DEPS)
      target_link_libraries(${target} PUBLIC korvel_${dep})
    endforeach()
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    target_precompile_headers(${target} REUSE_FROM korvel_package_pch)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
                                                   $<BUILD_INTERFACE:${KORVEL_GENERATED_INCLUDE_DIR}>)
    foreach(dep IN LISTS ARG_DEPS)
      target_link_libraries(${target} INTERFACE korvel_${dep})
    endforeach()
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVEL_PACKAGES ${name})
endfunction()
