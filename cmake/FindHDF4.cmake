# Finds the HDF4 library with its multi-file SD interface (Debian: libhdf4-dev),
# which ships neither a CMake config nor a pkg-config file.
#
# Defines HDF4_FOUND, HDF4_INCLUDE_DIR, HDF4_MFHDF_LIBRARY, HDF4_DF_LIBRARY and
# the imported target HDF4::HDF4. mfhdf is linked before df: Debian's libmfhdf
# does not pull in libdf itself.

find_path(HDF4_INCLUDE_DIR mfhdf.h PATH_SUFFIXES hdf)
find_library(HDF4_MFHDF_LIBRARY NAMES mfhdf)
find_library(HDF4_DF_LIBRARY NAMES df)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(HDF4
  REQUIRED_VARS HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY HDF4_INCLUDE_DIR)

if(HDF4_FOUND AND NOT TARGET HDF4::HDF4)
  add_library(HDF4::df UNKNOWN IMPORTED)
  set_target_properties(HDF4::df PROPERTIES
    IMPORTED_LOCATION "${HDF4_DF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${HDF4_INCLUDE_DIR}")
  add_library(HDF4::HDF4 UNKNOWN IMPORTED)
  set_target_properties(HDF4::HDF4 PROPERTIES
    IMPORTED_LOCATION "${HDF4_MFHDF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${HDF4_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES HDF4::df)
endif()

mark_as_advanced(HDF4_INCLUDE_DIR HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY)
