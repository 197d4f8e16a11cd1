# Writes the translation unit that checks one public header (cmake -P, at build time, so an edited
# header regenerates its unit):
#
#   cmake -DHEADER=<path> -DINCLUDE=korvel/a/b.hpp -DOUTPUT=<unit.cpp> [-DEXAMPLE=ON]
#         [-DSTAND_INS=<file>] -P header_tu.cmake
#
# The unit includes the header twice. With EXAMPLE it also compiles the usage example of the
# header's opening comment (the lines indented by three spaces after "//"): declarations that
# open at the example's left margin (types, functions, macros at file level) go to namespace
# scope, everything else into the body of a coroutine, with `korvel` and the header's namespace
# in view. STAND_INS, when given, is included first: it declares what the example leaves to the
# reader (`url`, `fetch_page`, ...).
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

set(file_scope "")
set(body "")
set(open_declaration OFF)
set(identifier "[A-Za-z_][A-Za-z0-9_:]*")
set(includes "")
foreach(line IN LISTS example_lines)
  if(line MATCHES "^#include ")
    string(APPEND includes "${line}\n")
  elseif(open_declaration)
    string(APPEND file_scope "${line}\n")
    # A block ends at the left-margin '}'; a continued argument list at its first complete line.
    if((open_declaration STREQUAL "block" AND line MATCHES "^}")
       OR (open_declaration STREQUAL "list" AND NOT line MATCHES "[(,]$"))
      set(open_declaration OFF)
    endif()
  elseif(line MATCHES "^(struct|class|enum|template|namespace|inline) "
         OR line MATCHES "^[A-Z][A-Z0-9_]+[ (]"
         OR line MATCHES "^${identifier}(<[^()]*>)? [*&]?${identifier}\\([^()]*\\)( const)?( override)? {")
    # A declaration at the left margin: a type, template, include, macro at file level, or a
    # function definition "Type name(parameters) {". Includes go before everything.
    string(APPEND file_scope "${line}\n")
    if(line MATCHES "{$")
      set(open_declaration block)
    elseif(line MATCHES "[(,]$")
      set(open_declaration list)
    endif()
  else()
    string(APPEND body "  ${line}\n")
  endif()
endforeach()

set(unit "// Generated from ${INCLUDE}; do not edit.\n#include \"${INCLUDE}\"\n#include \"${INCLUDE}\"\n")
if(EXAMPLE)
  if(STAND_INS)
    string(APPEND unit "#include \"${STAND_INS}\"\n")
  endif()
  string(MAKE_C_IDENTIFIER "${INCLUDE}" name)
  string(APPEND unit "#include \"korvel/async/task.hpp\"\n${includes}\nnamespace example_${name} {\n"
         "using namespace korvel@SEMI@\n${namespace_line}\n\n${file_scope}\n"
         "[[maybe_unused]] korvel::async::Task<void> example() {\n${body}  co_return@SEMI@\n}\n\n"
         "}  // namespace example_${name}\n")
endif()
string(REPLACE "@SEMI@" ";" unit "${unit}")
string(REPLACE "@LB@" "[" unit "${unit}")
string(REPLACE "@RB@" "]" unit "${unit}")
string(REPLACE "@BS@" "\\" unit "${unit}")
file(WRITE "${OUTPUT}" "${unit}")
