# What `cmake --install` puts in place: the client library with the middleware and
# encipherer libraries it loads beside itself, the code texts (a static library), the
# headers, tervd and tervcall, a pkg-config file per library and a CMake package
# (find_package(TERVCli) gives TERVCli::TERVCli and TERVCli::Codes). Every installed
# file finds the others relative to itself, so the prefix can be moved.
include(GNUInstallDirs)

# The programs find the libraries in the library folder beside their own.
file(RELATIVE_PATH TERV_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(tervd tervcall PROPERTIES INSTALL_RPATH "$ORIGIN/${TERV_BIN_TO_LIB}")

install(TARGETS TERVCli vmsgapi terv_tervcrypt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS TERVCliCodes ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tervd tervcall RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/TERVCli.h ${CMAKE_SOURCE_DIR}/include/TERVCliCodes.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config files name the prefix relative to their own folder.
file(RELATIVE_PATH TERV_PKGCONFIG_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TERVCli.pc.in ${CMAKE_BINARY_DIR}/install/TERVCli.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TERVCliCodes.pc.in ${CMAKE_BINARY_DIR}/install/TERVCliCodes.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/TERVCli.pc ${CMAKE_BINARY_DIR}/install/TERVCliCodes.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(CMakePackageConfigHelpers)
set(TERV_PACKAGE_FOLDER ${CMAKE_INSTALL_LIBDIR}/cmake/TERVCli)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TERVCliConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/install/TERVCliConfig.cmake INSTALL_DESTINATION ${TERV_PACKAGE_FOLDER}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/TERVCliConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/TERVCliConfig.cmake ${CMAKE_BINARY_DIR}/install/TERVCliConfigVersion.cmake
        DESTINATION ${TERV_PACKAGE_FOLDER})
