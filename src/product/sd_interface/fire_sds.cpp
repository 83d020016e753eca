// Fire-pixel count and validated whole-dataset reads on an open product file.
#include "product/sd_interface/fire_sds.h"

#include "product/sd_interface/whole_element.h"

namespace emberly::product::sd_interface {

namespace {

// Filled in before SDgetinfo runs: for a dataset of rank 0 it writes no
// dimension size, yet compares the first with the unlimited size.
struct DatasetInfo {
  char name[H4_MAX_NC_NAME] = {};
  int32 rank = 0;
  int32 dims[H4_MAX_VAR_DIMS] = {};
  int32 type = 0;
  int32 attributes = 0;
};

}  // namespace

int get_num_fires(int32 sd_id, int32 *count_out) {
  int32 index = SDnametoindex(sd_id, "FP_line");
  if (index == FAIL) index = SDnametoindex(sd_id, "line");
  if (index == FAIL) return kCountNoDataset;

  const int32 sds_id = SDselect(sd_id, index);
  if (sds_id == FAIL) return kCountSelectFailed;

  DatasetInfo info;
  if (SDgetinfo(sds_id, info.name, &info.rank, info.dims, &info.type, &info.attributes) == FAIL)
    return kCountInfoFailed;
  // Whatever the shape, the first dimension is the fire-pixel count. A
  // dataset of rank 0 has none: its description gave no count, a failure of
  // SDgetinfo's step.
  if (info.rank < 1) return kCountInfoFailed;
  *count_out = info.dims[0];

  return SDendaccess(sds_id) == FAIL ? kCountEndFailed : kCountOk;
}

int ReadSDS(int32 sd_id, const char *name, int32 expected_count, int32 expected_type,
            void *destination) {
  const int32 index = SDnametoindex(sd_id, name);
  if (index == FAIL) return kReadNoDataset;

  const int32 sds_id = SDselect(sd_id, index);
  if (sds_id == FAIL) return kReadSelectFailed;

  DatasetInfo info;
  if (SDgetinfo(sds_id, info.name, &info.rank, info.dims, &info.type, &info.attributes) == FAIL)
    return kReadInfoFailed;
  if (info.rank != 1) return kReadBadRank;
  if (info.dims[0] != expected_count) return kReadBadLength;
  if (info.type != expected_type) return kReadBadType;

  // The library refuses a read of zero elements; an empty dataset that passed
  // the checks has been read completely. The whole data element is read at
  // once where it can be; SDreaddata reads it otherwise.
  if (expected_count > 0 && ReadWholeElement(sd_id, sds_id, expected_count, expected_type,
                                             destination) != WholeRead::kRead) {
    int32 start = 0;
    int32 edge = expected_count;
    if (SDreaddata(sds_id, &start, nullptr, &edge, destination) == FAIL) return kReadDataFailed;
  }

  return SDendaccess(sds_id) == FAIL ? kReadEndFailed : kReadOk;
}

}  // namespace emberly::product::sd_interface
