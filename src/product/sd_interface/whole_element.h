// A dataset's values read as one whole data element through the HDF4
// library's low-level interface, instead of SDreaddata's many single-value
// reads: the data element is found through the dataset's numeric data group,
// opened with Hopen on the same file, read with one Hread and converted in
// place.
//
// It declines, leaving the read to SDreaddata, on anything but a plain or
// linked-block element that holds all the values (linked blocks are read one
// to an Hread, so that a block never written shows), whenever the element it
// found does not lie in exactly the blocks the SD interface locates for the
// dataset, and when SDreaddata reads the first or the last value otherwise.
#pragma once

#include <mfhdf.h>

namespace emberly::product::sd_interface {

enum class WholeRead {
  kRead,
  kDeclined,  // nothing read; SDreaddata decides
};

// Reads the first `count` values of number type `type` of the dataset
// `sds_id` of the open file `sd_id` into `destination`, in this machine's
// byte order.
[[nodiscard]] WholeRead ReadWholeElement(int32 sd_id, int32 sds_id, int32 count, int32 type,
                                         void *destination);

}  // namespace emberly::product::sd_interface
