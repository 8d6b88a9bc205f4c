# What `cmake --install` puts where, the CMake package and the pkg-config
# file a host is built against, ipdecode's manual page and completion, and
# the Debian package (cpack -G DEB).
#
# bin/ and lib/ are fixed, whatever the platform's usual library folder:
# ipdecode loads the module from ../lib, and every binary finds its
# libraries through the run path $ORIGIN/../lib, so a tree moved whole
# still runs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TSP_INSTALL_LIBDIR lib)
# Where Debian keeps a program's own Python modules; ipdecode-dask finds
# them from bin/ as ../share/tsp-ipv4.
set(TSP_INSTALL_PYTHONDIR share/tsp-ipv4)
set(TSP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tsl)
set(TSP_INSTALL_CMAKEDIR ${TSP_INSTALL_LIBDIR}/cmake/TspIPv4)

# The libraries a host links or the module needs carry a versioned SONAME;
# the module itself is loaded by file name and has none.
set_target_properties(TslSharedMain TsdSharedCommon ComRuntime TslLocalHost PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# The shipped binaries are built with the run path they are installed
# with. A build run path that install rewrites gets a trailing ':' from
# CMake, an empty entry that makes the loader search the working folder.
set_target_properties(ipdecode Tsp_RFC_791_IP TslSharedMain TsdSharedCommon ComRuntime TslLocalHost PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON)

install(TARGETS ipdecode RUNTIME DESTINATION bin)
# The Dask front end: a Python script and the modules of its merge.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/ipdecode-dask DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/ipdecode_dask DESTINATION ${TSP_INSTALL_PYTHONDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(TARGETS Tsp_RFC_791_IP LIBRARY DESTINATION ${TSP_INSTALL_LIBDIR})
# The COM runtime is the module's, for its logging binding; hosts do not
# build against it.
install(TARGETS ComRuntime LIBRARY DESTINATION ${TSP_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS tsl_sdk TslSharedMain TsdSharedCommon TslLocalHost
  EXPORT TspIPv4Targets
  LIBRARY DESTINATION ${TSP_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${TSP_INSTALL_INCLUDEDIR})
set_target_properties(tsl_sdk PROPERTIES EXPORT_NAME Sdk)
set_target_properties(TslLocalHost PROPERTIES EXPORT_NAME LocalHost)

# The SDK and the host library's headers, side by side in one folder.
file(GLOB tsp_sdk_headers CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/host/*.h
  ${PROJECT_SOURCE_DIR}/lib/hostlib/*.h)
install(FILES ${tsp_sdk_headers} DESTINATION ${TSP_INSTALL_INCLUDEDIR})

install(EXPORT TspIPv4Targets NAMESPACE TspIPv4:: DESTINATION ${TSP_INSTALL_CMAKEDIR})
set(TSP_MODULE_FILE ${TSP_INSTALL_LIBDIR}/Tsp_RFC_791_IP.so)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TspIPv4Config.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4Config.cmake
  INSTALL_DESTINATION ${TSP_INSTALL_CMAKEDIR}
  PATH_VARS TSP_MODULE_FILE TSP_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TspIPv4ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tsp-ipv4.pc.in ${PROJECT_BINARY_DIR}/packaging/tsp-ipv4.pc @ONLY)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4Config.cmake
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4ConfigVersion.cmake
  DESTINATION ${TSP_INSTALL_CMAKEDIR})
install(FILES ${PROJECT_BINARY_DIR}/packaging/tsp-ipv4.pc DESTINATION ${TSP_INSTALL_LIBDIR}/pkgconfig)

# The manual page is made from the tool's own --help, so that it cannot
# fall behind the options.
find_program(TSP_HELP2MAN help2man)
if(TSP_HELP2MAN)
  set(tsp_manual ${PROJECT_BINARY_DIR}/share/man/man1/ipdecode.1)
  add_custom_command(OUTPUT ${tsp_manual}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/man1
    COMMAND ${TSP_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--name=decode the IPv4 packets of a capture with the IPv4 decoder module"
            --include=${CMAKE_CURRENT_LIST_DIR}/ipdecode.h2m --output=${tsp_manual} $<TARGET_FILE:ipdecode>
    DEPENDS ipdecode ${CMAKE_CURRENT_LIST_DIR}/ipdecode.h2m
    COMMENT "Writing ipdecode's manual page"
    VERBATIM)
  add_custom_target(ipdecode_manual ALL DEPENDS ${tsp_manual})
  install(FILES ${tsp_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found (Debian help2man): ipdecode's manual page is not made")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ipdecode.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ipdecode)

# The Debian package: everything above under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsp-ipv4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "TspIPv4 maintainers <tsp-ipv4@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPv4 protocol-decoder module, its host SDK and the ipdecode tool")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Dependencies from the libraries the binaries link, as Debian's own
# packages declare them; the package's own libraries satisfy each other.
# libarchive is loaded at run time, for compressed captures, so no link
# shows it: it is named by hand either way.
set(TSP_LOADED_DEPENDS "libarchive13 (>= 3.3.3)")
find_program(TSP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TSP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${TSP_INSTALL_LIBDIR})
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TSP_LOADED_DEPENDS}")
else()
  # Without dpkg-dev, what the binaries link, by hand.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.4), libstdc++6 (>= 11), libpcap0.8 (>= 1.0.0), ${TSP_LOADED_DEPENDS}")
endif()
# ipdecode-dask needs Python and Dask's distributed module, which most who
# install the decoder and its SDK do not want pulled in with it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed")
include(CPack)
