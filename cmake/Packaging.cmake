# `cmake --install` rules for the binary, and the Debian package `make package` builds.
# Every destination is relative to the prefix, and the binary links none of our
# libraries dynamically, so an installed tree works wherever it is put.
install(TARGETS ostrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(OSTREL_PACKAGE_MAINTAINER "ostrel-cli developers <ostrel-cli@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")

# The libraries src/net opens with dlopen are invisible to dpkg-shlibdeps: read their
# sonames from the sources and name the Debian packages that ship them.
file(GLOB net_sources ${CMAKE_SOURCE_DIR}/src/net/*.cpp)
set(OSTREL_DLOPEN_PACKAGES)
foreach(source ${net_sources})
  file(STRINGS ${source} opens REGEX "DynamicLibrary::Open\\(\"[^\"]+\"\\)")
  foreach(open ${opens})
    string(REGEX REPLACE ".*DynamicLibrary::Open\\(\"([^\"]+)\"\\).*" "\\1" soname "${open}")
    find_library(soname_path_${soname} NAMES ${soname} NO_CACHE)
    if(soname_path_${soname})
      execute_process(COMMAND dpkg-query --search ${soname_path_${soname}}
                      OUTPUT_VARIABLE owner RESULT_VARIABLE found ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    else()
      set(found 1)
    endif()
    if(found EQUAL 0)
      string(REGEX REPLACE "^([^:,]+).*" "\\1" owner "${owner}")
      list(APPEND OSTREL_DLOPEN_PACKAGES ${owner})
    else()
      message(WARNING "no Debian package found for ${soname}, which src/net opens at run time")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES OSTREL_DLOPEN_PACKAGES)
list(JOIN OSTREL_DLOPEN_PACKAGES ", " OSTREL_DLOPEN_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${OSTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "orchestrator for build and analysis pipelines")
# CPack puts the summary first and indents the lines; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "ostrel-cli runs JSON-declared workflows of adapter programs: it loads typed,
namespaced resources from workflows, the command line and the environment,
runs the adapters of the selected stages concurrently, relays their output
into one log, writes the final state and ends with an exit code for CI.

It also manages a local package cache of workflows, adapters and tools,
installed from JSON registries over HTTPS and verified by SHA-256.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Downloading, verifying and unpacking packages needs them; shlibdeps adds the rest.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${OSTREL_DLOPEN_DEPENDS}")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
