# What `cmake --install` puts where, the CMake package and the pkg-config
# file a host is built against, ipdecode's manual page and completion, and
# the Debian package (cpack -G DEB).
#
# The folders are those of cmake/InstallLayout.cmake, whatever the prefix:
# the host library in lib/MULTIARCH, the module and the platform libraries
# only it and ipdecode use in lib/MULTIARCH/tsp-ipv4. The build tree has
# the same folders, and every binary finds its libraries through a run
# path relative to itself, so a tree moved whole still runs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Where Debian keeps a program's own Python modules; ipdecode-dask finds
# them from bin/ as ../share/tsp-ipv4.
set(TSP_INSTALL_PYTHONDIR share/tsp-ipv4)
set(TSP_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tsl)
set(TSP_INSTALL_CMAKEDIR ${TSP_INSTALL_LIBDIR}/cmake/TspIPv4)
set(TSP_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tsp-ipv4)

# The libraries a host links or the module needs carry a versioned SONAME;
# the module, opened by its file name and never linked, has no versioned one.
set_target_properties(TslSharedMain TsdSharedCommon ComRuntime TslLocalHost PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

set(tsp_private_libraries Tsp_RFC_791_IP TslSharedMain TsdSharedCommon ComRuntime)
set_target_properties(TslLocalHost PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${TSP_INSTALL_LIBDIR})
set_target_properties(${tsp_private_libraries} PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${TSP_INSTALL_PRIVATE_LIBDIR})
# The shipped binaries are built with the run path they are installed
# with, each naming only the folders of what it links: ipdecode both, the
# host library the package's folder below it, the module its own folder.
# (A build run path that install rewrites gets a trailing ':' from CMake,
# an empty entry that makes the loader search the working folder.)
set_target_properties(ipdecode TslLocalHost ${tsp_private_libraries} PROPERTIES
  BUILD_WITH_INSTALL_RPATH ON)
set_target_properties(ipdecode PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${TSP_INSTALL_LIBDIR};$ORIGIN/../${TSP_INSTALL_PRIVATE_LIBDIR}")
set_target_properties(TslLocalHost PROPERTIES INSTALL_RPATH "$ORIGIN/tsp-ipv4")
set_target_properties(Tsp_RFC_791_IP PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ipdecode RUNTIME DESTINATION bin)
# The Dask front end: a Python script and the modules of its merge.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/ipdecode-dask DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/ipdecode_dask DESTINATION ${TSP_INSTALL_PYTHONDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(TARGETS Tsp_RFC_791_IP LIBRARY DESTINATION ${TSP_INSTALL_PRIVATE_LIBDIR})
# The COM runtime is the module's, for its logging binding; hosts do not
# build against it.
install(TARGETS ComRuntime LIBRARY DESTINATION ${TSP_INSTALL_PRIVATE_LIBDIR} NAMELINK_SKIP)
install(TARGETS TslSharedMain TsdSharedCommon
  EXPORT TspIPv4Targets
  LIBRARY DESTINATION ${TSP_INSTALL_PRIVATE_LIBDIR}
  INCLUDES DESTINATION ${TSP_INSTALL_INCLUDEDIR})
install(TARGETS tsl_sdk TslLocalHost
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
set(TSP_MODULE_FILE ${TSP_INSTALL_MODULE})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TspIPv4Config.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4Config.cmake
  INSTALL_DESTINATION ${TSP_INSTALL_CMAKEDIR}
  PATH_VARS TSP_MODULE_FILE TSP_INSTALL_PRIVATE_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/TspIPv4ConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
# The .pc file finds its prefix from its own folder.
file(RELATIVE_PATH TSP_PC_TO_PREFIX /${TSP_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TSP_PC_TO_PREFIX "${TSP_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tsp-ipv4.pc.in ${PROJECT_BINARY_DIR}/packaging/tsp-ipv4.pc @ONLY)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4Config.cmake
  ${PROJECT_BINARY_DIR}/packaging/TspIPv4ConfigVersion.cmake
  DESTINATION ${TSP_INSTALL_CMAKEDIR})
install(FILES ${PROJECT_BINARY_DIR}/packaging/tsp-ipv4.pc DESTINATION ${TSP_INSTALL_LIBDIR}/pkgconfig)

# The manual pages are made from the tools' own --help, so that they
# cannot fall behind the options, and gzipped as Debian ships them (-n:
# no file name or time in the header, so a rebuild gives the same bytes).
find_program(TSP_HELP2MAN help2man)
find_program(TSP_GZIP gzip)
find_program(TSP_PYTHON3 python3)
set(tsp_manual_dir ${PROJECT_BINARY_DIR}/share/man/man1)
if(TSP_HELP2MAN AND TSP_GZIP)
  add_custom_command(OUTPUT ${tsp_manual_dir}/ipdecode.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tsp_manual_dir}
    COMMAND ${TSP_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
            "--name=decode the IPv4 packets of a capture with the IPv4 decoder module"
            --include=${CMAKE_CURRENT_LIST_DIR}/ipdecode.h2m --output=${tsp_manual_dir}/ipdecode.1
            $<TARGET_FILE:ipdecode>
    COMMAND ${TSP_GZIP} -n -9 -f ${tsp_manual_dir}/ipdecode.1
    DEPENDS ipdecode ${CMAKE_CURRENT_LIST_DIR}/ipdecode.h2m
    COMMENT "Writing ipdecode's manual page"
    VERBATIM)
  set(tsp_manuals ${tsp_manual_dir}/ipdecode.1.gz)
  if(TSP_PYTHON3)
    add_custom_command(OUTPUT ${tsp_manual_dir}/ipdecode-dask.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${tsp_manual_dir}
      COMMAND ${TSP_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
              "--name=run ipdecode over the shards of captures on a Dask cluster"
              --output=${tsp_manual_dir}/ipdecode-dask.1 ${PROJECT_SOURCE_DIR}/tools/ipdecode-dask
      COMMAND ${TSP_GZIP} -n -9 -f ${tsp_manual_dir}/ipdecode-dask.1
      DEPENDS ${PROJECT_SOURCE_DIR}/tools/ipdecode-dask
      COMMENT "Writing ipdecode-dask's manual page"
      VERBATIM)
    list(APPEND tsp_manuals ${tsp_manual_dir}/ipdecode-dask.1.gz)
  else()
    message(STATUS "python3 not found: ipdecode-dask's manual page is not made")
  endif()
  add_custom_target(ipdecode_manual ALL DEPENDS ${tsp_manuals})
  install(FILES ${tsp_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man or gzip not found (Debian help2man): the manual pages are not made")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ipdecode.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ipdecode)

# Who answers for the package, in its control file, changelog and
# copyright file.
set(TSP_PACKAGE_CONTACT "TspIPv4 maintainers <tsp-ipv4@example.org>" CACHE STRING
  "Maintainer of the Debian package, as 'Name <address>'")
# The copyright file in Debian's machine-readable format, the changelog
# (that of a native package, gzipped as Debian ships it), and the lintian
# overrides, each with its reason, in the tree as in the package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
if(TSP_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${TSP_GZIP} -n -9 -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog)
  add_custom_target(tsp_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${TSP_INSTALL_DOCDIR})
endif()
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${TSP_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tsp-ipv4)

# The Debian package: everything above under /usr, stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsp-ipv4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TSP_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPv4 protocol-decoder module, its host SDK and the ipdecode tool")
set(CPACK_PACKAGE_DESCRIPTION [[
A decoder module for IPv4 (RFC 791) that reassembles fragmented datagrams,
loaded by a host through two exported C functions, with the host library
and the headers to write such a host, a CMake package and a pkg-config file.

ipdecode, a command-line host over libpcap, decodes the IPv4 packets of a
capture file or of a live pipe from tcpdump, as text, JSON Lines, a
statistics table or an HTML report. ipdecode-dask runs it over the shards
of large captures on a Dask cluster.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The shlibs file names the host library alone, the one library other
# packages may link; the module and the platform libraries in the
# package's own folder are no one else's. It is written here rather than
# by cpack (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS), which would list those
# too and warns that the module has no versioned SONAME: a module opened
# with dlopen by its file name needs none. The trigger runs ldconfig for
# the host library.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${PROJECT_BINARY_DIR}/packaging/debian/shlibs @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${PROJECT_BINARY_DIR}/packaging/debian/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/packaging/debian/shlibs ${PROJECT_BINARY_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies from the libraries the binaries link, as Debian's own
# packages declare them; the package's own libraries satisfy each other.
# libarchive is loaded at run time, for compressed captures, so no link
# shows it: it is named by hand either way.
set(TSP_LOADED_DEPENDS "libarchive13 (>= 3.3.3)")
find_program(TSP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TSP_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${TSP_INSTALL_LIBDIR} usr/${TSP_INSTALL_PRIVATE_LIBDIR})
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
