# Compiler launcher, linker and warning flags shared by every target.
find_program(KORVEL_CCACHE ccache)
if(KORVEL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KORVEL_CCACHE}")
endif()

find_program(KORVEL_MOLD mold)
find_program(KORVEL_LLD ld.lld)
if(KORVEL_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(KORVEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Scores and statistics must be reproducible across builds.
add_compile_options(-Wall -Wextra -Wpedantic -ffp-contract=off)
if(KORVEL_WERROR)
  add_compile_options(-Werror)
endif()

if(KORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KORVEL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVEL_BUILD_FUZZ needs clang (libFuzzer); use the `fuzz` preset")
  endif()
  # Coverage feedback must come from the library's code, not only from the fuzz targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
