# Outside libraries; every one of them is a Debian package named in scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(tsl-ordered-map REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The optional document readers of the knowledge loaders: each is on when its libraries are found.
pkg_check_modules(POPPLER_CPP IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML IMPORTED_TARGET pugixml)
set(office_found OFF)
if(LIBZIP_FOUND AND PUGIXML_FOUND)
  set(office_found ON)
endif()
option(KORVEL_WITH_PDF "PDF loading through poppler-cpp" ${POPPLER_CPP_FOUND})
option(KORVEL_WITH_OFFICE "DOCX and XLSX loading through libzip and pugixml" ${office_found})
find_package(CURL 7.88 REQUIRED)
# The project-file reader of plugin manifests. The Debian target passes TOML_HEADER_ONLY=0 and
# TOML_SHARED_LIB=1 as compile options, which the shared precompiled header was not built with:
# they are dropped here and the one source that includes toml++ defines them itself.
find_package(tomlplusplus 3 REQUIRED)
set_property(TARGET tomlplusplus::tomlplusplus PROPERTY INTERFACE_COMPILE_OPTIONS "")
find_package(SQLite3 3.23 REQUIRED)
find_package(PostgreSQL 14 REQUIRED)  # libpq pipeline mode
# hiredis 0.14 ships neither a CMake target nor usable pkg-config flags (they add a macro that the
# shared precompiled header was not built with): a plain imported target instead.
find_path(HIREDIS_INCLUDE_DIR hiredis/async.h REQUIRED)
find_library(HIREDIS_LIBRARY hiredis REQUIRED)
add_library(Hiredis::hiredis UNKNOWN IMPORTED)
set_target_properties(Hiredis::hiredis PROPERTIES IMPORTED_LOCATION "${HIREDIS_LIBRARY}"
                                                  INTERFACE_INCLUDE_DIRECTORIES "${HIREDIS_INCLUDE_DIR}")
# The loopback peers of tests, benchmarks and examples; never linked into the library.
if(KORVEL_BUILD_TESTS OR KORVEL_BUILD_BENCH OR KORVEL_BUILD_EXAMPLES)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(KORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The local model runtime (libtorch, CPU) is optional: on when it is installed.
find_package(Torch QUIET)
option(KORVEL_WITH_TORCH "Build the local model runtime on libtorch" ${Torch_FOUND})
if(KORVEL_WITH_TORCH AND NOT Torch_FOUND)
  message(FATAL_ERROR "KORVEL_WITH_TORCH is ON but libtorch was not found (libtorch-dev)")
endif()
