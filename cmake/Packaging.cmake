# Installation where Debian expects it, and a Debian package of it:
#   cmake --install BUILD            the binary, the gzipped man page, the
#                                    licence, the changelog, the lintian
#                                    overrides, the recipes' scripts and the
#                                    sample granules
#   cpack -G DEB --config BUILD/CPackConfig.cmake
include(GNUInstallDirs)

set(EMBERLY_MAINTAINER "The emberly developers <emberly@example.org>")
# The Debian revision of the package: its changelog is then changelog.Debian.gz.
set(EMBERLY_DEBIAN_RELEASE 1)
set(EMBERLY_DEBIAN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)

install(TARGETS emberly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The module of the SD interface, private to the tool, which finds it from
# its own folder.
install(TARGETS emberly_hdf4 LIBRARY DESTINATION ${EMBERLY_MODULE_FOLDER})
# A stripped binary need not carry the compiler's notes either; Debian's
# dh_strip removes the same two sections.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(installed ${CMAKE_INSTALL_BINDIR}/emberly ${EMBERLY_MODULE_FOLDER}/emberly-hdf4.so)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${installed}\"
        RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"stripping \${installed} failed\")
      endif()
    endforeach()
  endif()")

# Debian ships man pages and changelogs gzipped; -n keeps the archives free of
# names and time stamps so that the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(emberly_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
set(EMBERLY_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/emberly.1.gz)
set(EMBERLY_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
emberly_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/emberly.1 ${EMBERLY_MAN_PAGE})
emberly_gzip(${EMBERLY_DEBIAN_DIR}/changelog ${EMBERLY_CHANGELOG})
add_custom_target(emberly_gzipped_docs ALL DEPENDS ${EMBERLY_MAN_PAGE} ${EMBERLY_CHANGELOG})
install(FILES ${EMBERLY_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog's newest entry must be the version being packaged.
file(STRINGS ${EMBERLY_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^emberly \\(${PROJECT_VERSION}-${EMBERLY_DEBIAN_RELEASE}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with emberly "
                      "(${PROJECT_VERSION}-${EMBERLY_DEBIAN_RELEASE})")
endif()

# The licence in Debian's machine-readable copyright format: LICENSE's text
# after its title and copyright line, each line indented, empty ones as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" license "${license}")
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(EMBERLY_LICENSE_TEXT " ${license}")
set(EMBERLY_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/copyright)
configure_file(${EMBERLY_DEBIAN_DIR}/copyright.in ${EMBERLY_COPYRIGHT} @ONLY)
install(FILES ${EMBERLY_COPYRIGHT} ${EMBERLY_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's recipe scripts (share/scripts/), for users of the package too.
# Not on the PATH: they are run by their path, and their generic names belong
# to no command of the system.
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/share/scripts/add-provenance
                 ${CMAKE_CURRENT_SOURCE_DIR}/share/scripts/slurm-list
        DESTINATION ${CMAKE_INSTALL_DATADIR}/emberly/scripts)
# The quick start's sample granules, synthetic, so that the recipes can be
# tried with the package alone. Written from within their folder, so that
# they hold no path of the machine that built them.
set(EMBERLY_EXAMPLES_DIR ${CMAKE_CURRENT_BINARY_DIR}/examples)
file(MAKE_DIRECTORY ${EMBERLY_EXAMPLES_DIR})
set(EMBERLY_EXAMPLES
    ${EMBERLY_EXAMPLES_DIR}/MOD14.A2003120.1045.004.hdf
    ${EMBERLY_EXAMPLES_DIR}/MOD14.A2026355.0130.061.hdf
    ${EMBERLY_EXAMPLES_DIR}/MOD14.A2026355.0135.061.hdf)
add_custom_command(
  OUTPUT ${EMBERLY_EXAMPLES}
  COMMAND make_sample_granules .
  WORKING_DIRECTORY ${EMBERLY_EXAMPLES_DIR}
  DEPENDS make_sample_granules
  VERBATIM)
add_custom_target(emberly_examples ALL DEPENDS ${EMBERLY_EXAMPLES})
install(FILES ${EMBERLY_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATADIR}/emberly/examples)
# The lintian tags that do not apply to this package, each with its reason.
install(FILES ${EMBERLY_DEBIAN_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME emberly)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME emberly)
set(CPACK_PACKAGE_VENDOR "The emberly developers")
set(CPACK_PACKAGE_CONTACT "${EMBERLY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${EMBERLY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${EMBERLY_DEBIAN_RELEASE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the fire pixels of MODIS Level-2 fire product granules as CSV")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "emberly reads MODIS Level-2 fire product granules (HDF4 files) and prints
one CSV line per fire pixel: latitude, longitude, band-21 brightness
temperature, pixel size along scan and track, confidence and fire radiative
power. It is built to run over whole archives.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# What the recipes and their scripts run emberly with.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "parallel, slurm-client")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies, the HDF4 runtime among them, come from the binary's
# shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
