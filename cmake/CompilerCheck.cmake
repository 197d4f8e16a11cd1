# korvel builds with clang 16 or later only: g++ 12 miscompiles temporaries in co_await
# expressions, and older clangs lack parts of C++20 the code relies on. Refuse the others here,
# at configure time, rather than deep in the build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(
    FATAL_ERROR
      "korvel needs clang 16 or later as its C++ compiler; this configuration uses "
      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}). "
      "Configure with one of korvel's presets (cmake --preset dev, or cmake --preset release), "
      "which select clang++-16, or pass -DCMAKE_CXX_COMPILER=clang++-16 on a fresh build "
      "directory.")
endif()
