# Where the installed tree keeps its libraries, and the build tree as
# well, in the same image, so that ipdecode and the module find each other
# the same way in both: Debian's multiarch folder for the host library
# other programs link, and in it a folder of this package's own for what
# only the package uses, the module and the platform libraries.
set(TSP_MULTIARCH "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT TSP_MULTIARCH)
  find_program(TSP_DPKG_ARCHITECTURE dpkg-architecture)
  if(TSP_DPKG_ARCHITECTURE)
    execute_process(COMMAND ${TSP_DPKG_ARCHITECTURE} -qDEB_HOST_MULTIARCH
      OUTPUT_VARIABLE TSP_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(TSP_MULTIARCH)
  set(TSP_INSTALL_LIBDIR lib/${TSP_MULTIARCH})
else()
  set(TSP_INSTALL_LIBDIR lib)
endif()
set(TSP_INSTALL_PRIVATE_LIBDIR ${TSP_INSTALL_LIBDIR}/tsp-ipv4)
# The module as ipdecode finds it, from the prefix above its bin/.
set(TSP_INSTALL_MODULE ${TSP_INSTALL_PRIVATE_LIBDIR}/Tsp_RFC_791_IP.so)
