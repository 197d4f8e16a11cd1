include(CMakePackageConfigHelpers)

install(TARGETS korvel EXPORT korvelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY src/korvel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")
install(FILES ${KORVEL_GENERATED_INCLUDE_DIR}/korvel/build_options.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvel)
install(EXPORT korvelTargets NAMESPACE korvel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel)

configure_package_config_file(cmake/korvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/korvelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/korvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/korvelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvel)

# The pkg-config file names the prefix relative to its own folder (lib/pkgconfig -> ../..).
file(RELATIVE_PATH KORVEL_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KORVEL_PC_PREFIX_FROM_PCDIR "${KORVEL_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/korvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/korvel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/korvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
