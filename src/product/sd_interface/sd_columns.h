// The path through the HDF4 library's SD interface: a granule's columns as
// SDstart, get_num_fires and ReadSDS read them.
//
// The folder holds the fire count and the validated dataset reads
// (fire_sds.h), the read of a dataset's values as one whole data element
// that they use (whole_element.h), the reader of the ECS metadata texts,
// which the access layer offers and the tool does not call (metadata.h), and
// the owners of the library's identifiers (guards.h). Only this folder calls
// the HDF4 library.
#pragma once

#include "product/fire_columns.h"

namespace emberly::product::sd_interface {

// The listing of the file at `path` as the SD interface reads it, with the
// result codes of fire_columns.h; `columns` holds the file's fire pixels on
// kListed and nothing of the file otherwise.
[[nodiscard]] int ReadFireColumnsSd(const char *path, FireColumns *columns);

}  // namespace emberly::product::sd_interface
