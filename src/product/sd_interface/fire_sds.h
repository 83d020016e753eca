// Fire-pixel count and validated whole-dataset reads on an open product file.
//
// Both operations borrow an SD interface identifier that the caller opened with
// SDstart and still owns afterwards; neither prints, allocates or closes the file.
#pragma once

#include <mfhdf.h>

namespace emberly::product::sd_interface {

// Result codes of get_num_fires.
enum {
  kCountOk = 0,
  kCountNoDataset = 1,  // neither "FP_line" nor "line" exists
  kCountSelectFailed = 2,
  kCountInfoFailed = 3,  // returned without SDendaccess
  kCountEndFailed = 4,   // SDendaccess failed; the count was already stored
};

// Result codes of ReadSDS.
enum {
  kReadOk = 0,
  kReadNoDataset = 1,
  kReadSelectFailed = 2,
  kReadInfoFailed = 3,  // codes 3 to 7 return without SDendaccess
  kReadBadRank = 4,
  kReadBadLength = 5,
  kReadBadType = 6,
  kReadDataFailed = 7,
  kReadEndFailed = 8,  // SDendaccess failed; the data was already read
};

// Stores the fire-pixel count, the first dimension size of "FP_line" (or, when
// the file has no "FP_line", of "line"), into *count_out.
int get_num_fires(int32 sd_id, int32 *count_out);

// Reads the whole dataset `name` into `destination` after checking that it is
// one-dimensional, exactly `expected_count` long and of number type
// `expected_type`. `destination` is written only when every check passed.
int ReadSDS(int32 sd_id, const char *name, int32 expected_count, int32 expected_type,
            void *destination);

}  // namespace emberly::product::sd_interface
