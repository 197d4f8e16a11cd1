# Writes the translation unit that checks one public header (cmake -P, at build time, so an edited
# header regenerates its unit):
#
#   cmake -DHEADER=<path> -DINCLUDE=korvel/a/b.hpp -DOUTPUT=<unit.cpp> [-DSTAND_INS=<file>]
#         -P header_tu.cmake
#
# The unit includes the header twice, then compiles the usage example of the header's opening
# comment (the lines indented by three spaces after "//", bullets "//   - " aside): declarations
# that open at the example's left margin (types, functions, macros at file level) go to namespace
# scope, everything else into the body of a coroutine, with `korvel`, the header's namespace and
# the namespaces enclosing it in view. STAND_INS, when given, is included first: it declares what
# the example leaves to the reader (`url`, `fetch_page`, ...). Names that many examples of one
# area share live in stand_ins/<area>_names.hpp, which include library headers with <...> (a
# quoted "korvel/..." there would find a stand-in of that path first). The example's namespace is
# `example` in every unit (each unit is compiled on its own): a stand-in whose name is also a
# korvel namespace (`context`, `runtime`, `tools`, `prompt`, `backend`) declares it inside
# `namespace example`, where it hides the namespace the using-directives bring in. A name the
# example captures by value in a lambda must be a local: the stand-in declares it in the macro
# EXAMPLE_LOCALS, which opens the example's body.
cmake_minimum_required(VERSION 3.25)

file(READ "${HEADER}" text)
# CMake lists split on ';', balance '[' ']' and escape with '\': keep them out of the way while
# splitting lines.
string(REPLACE "\\" "@BS@" text "${text}")
string(REPLACE ";" "@SEMI@" text "${text}")
string(REPLACE "[" "@LB@" text "${text}")
string(REPLACE "]" "@RB@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(namespace_line "")
set(example_lines "")
set(in_comment ON)
set(in_bullet OFF)
foreach(line IN LISTS lines)
  if(in_comment AND line MATCHES "^//   - ")
    # An indented bullet of the prose, not code, and the lines that continue it.
    set(in_bullet ON)
  elseif(in_comment AND in_bullet AND line MATCHES "^//     ")
  elseif(in_comment AND line MATCHES "^//   (.*)$")
    set(in_bullet OFF)
    list(APPEND example_lines "${CMAKE_MATCH_1}")
  elseif(in_comment AND NOT line MATCHES "^//")
    set(in_comment OFF)
  elseif(in_comment)
    set(in_bullet OFF)
  endif()
  if(NOT namespace_line AND line MATCHES "^namespace (korvel[A-Za-z0-9_:]*) {")
    set(namespace_line "using namespace ${CMAKE_MATCH_1}@SEMI@")
  endif()
endforeach()

# A header may open another namespace first (forward declarations): prefer its package's own
# namespace, korvel::a::b for korvel/a/b/m.hpp, or the nearest one enclosing it, when it opens
# that one.
get_filename_component(package "${INCLUDE}" DIRECTORY)
string(REPLACE "/" "::" package "${package}")
while(NOT package STREQUAL "korvel")
  string(FIND "${text}" "namespace ${package} {" package_at)
  if(NOT package_at EQUAL -1)
    set(namespace_line "using namespace ${package}@SEMI@")
    break()
  endif()
  string(REGEX REPLACE "::[A-Za-z0-9_]+$" "" package "${package}")
endwhile()
# A header that only gathers others opens no namespace: its package's names are the ones in view
# (declared here, as a package may keep its names one level up).
get_filename_component(package "${INCLUDE}" DIRECTORY)
string(REPLACE "/" "::" package "${package}")
set(package_declaration "")
if(NOT namespace_line AND NOT package STREQUAL "korvel")
  set(namespace_line "using namespace ${package}@SEMI@")
  set(package_declaration "namespace ${package} {}\n")
endif()
# Code in korvel::a::b sees the names of korvel::a too: bring the enclosing namespaces in view.
if(namespace_line MATCHES "^using namespace korvel::(.*)@SEMI@$")
  string(REPLACE "::" ";" parts "${CMAKE_MATCH_1}")
  set(namespace_line "")
  set(enclosing "korvel")
  foreach(part IN LISTS parts)
    string(APPEND enclosing "::${part}")
    string(APPEND namespace_line "using namespace ${enclosing}@SEMI@\n")
  endforeach()
endif()

set(global_scope "")
set(file_scope "")
set(body "")
set(open_declaration OFF)
set(scope file_scope)
set(identifier "[A-Za-z_][A-Za-z0-9_:]*")
set(includes "")
foreach(line IN LISTS example_lines)
  if(line MATCHES "^#include ")
    string(APPEND includes "${line}\n")
  elseif(open_declaration)
    string(APPEND ${scope} "${line}\n")
    # A block ends at the left-margin '}'; a continued argument list at its first complete line;
    # a template head continues with the declaration it introduces.
    if(open_declaration STREQUAL "template")
      if(line MATCHES "{ *(//.*)?$")
        set(open_declaration block)
      elseif(NOT line MATCHES "[(,]$")
        set(open_declaration OFF)
      endif()
    elseif((open_declaration STREQUAL "block" AND line MATCHES "^}")
           OR (open_declaration STREQUAL "list" AND NOT line MATCHES "[(,]$"))
      set(open_declaration OFF)
    endif()
  elseif(line MATCHES "^(struct|class|enum|template|namespace|inline) "
         OR line MATCHES "^[A-Z][A-Z0-9_]+[ (]"
         OR line MATCHES "^${identifier}(<[^()]*>)? [*&]?${identifier}\\([^()]*\\)( const)?( override)? {")
    # A declaration at the left margin: a type, template, include, macro at file level, or a
    # function definition "Type name(parameters) {". Includes go before everything. An explicit
    # specialisation of a library template ("template <>") belongs at global scope, outside the
    # example's namespace.
    if(line MATCHES "^template <>")
      set(scope global_scope)
    else()
      set(scope file_scope)
    endif()
    string(APPEND ${scope} "${line}\n")
    if(line MATCHES "{ *(//.*)?$")
      set(open_declaration block)
    elseif(line MATCHES "[(,]$")
      set(open_declaration list)
    elseif(line MATCHES "^template <[^;]*>$")
      set(open_declaration template)
    endif()
  else()
    string(APPEND body "  ${line}\n")
  endif()
endforeach()

set(unit "// Generated from ${INCLUDE}; do not edit.\n#include \"${INCLUDE}\"\n#include \"${INCLUDE}\"\n")
if(STAND_INS)
  string(APPEND unit "#include \"${STAND_INS}\"\n")
endif()
string(APPEND unit "#include \"korvel/async/task.hpp\"\n${includes}\n${global_scope}\n${package_declaration}"
       "namespace example {\n"
       "using namespace korvel@SEMI@\n${namespace_line}\n\n${file_scope}\n"
       "[[maybe_unused]] korvel::async::Task<void> example() {\n"
       "#ifdef EXAMPLE_LOCALS\n  EXAMPLE_LOCALS\n#endif\n${body}  co_return@SEMI@\n}\n\n"
       "}  // namespace example\n")
string(REPLACE "@SEMI@" ";" unit "${unit}")
string(REPLACE "@LB@" "[" unit "${unit}")
string(REPLACE "@RB@" "]" unit "${unit}")
string(REPLACE "@BS@" "\\" unit "${unit}")
file(WRITE "${OUTPUT}" "${unit}")
