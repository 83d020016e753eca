# Installation where Debian expects it, and a Debian package of it:
#   cmake --install BUILD            the binary and the gzipped man page
#   cpack -G DEB --config BUILD/CPackConfig.cmake
include(GNUInstallDirs)

install(TARGETS emberly RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian ships man pages gzipped; -n keeps the archive free of time stamps so
# that the package is reproducible.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(EMBERLY_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/emberly.1.gz)
add_custom_command(
  OUTPUT ${EMBERLY_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/docs/emberly.1 > ${EMBERLY_MAN_PAGE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/emberly.1
  VERBATIM)
add_custom_target(emberly_man_page ALL DEPENDS ${EMBERLY_MAN_PAGE})
install(FILES ${EMBERLY_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME emberly)
set(CPACK_PACKAGE_VENDOR "emberly developers")
set(CPACK_PACKAGE_CONTACT "emberly developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list the fire pixels of MODIS Level-2 fire product granules as CSV")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "emberly reads MODIS Level-2 fire product granules (HDF4 files) and prints
one CSV line per fire pixel: latitude, longitude, band-21 brightness
temperature, pixel size along scan and track, confidence and fire radiative
power. It is built to run over whole archives.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies, the HDF4 runtime among them, come from the binary's
# shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
