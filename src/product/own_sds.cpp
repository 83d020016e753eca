// The fire-pixel count and the validated dataset reads, by the own reader.
#include "product/own_sds.h"

bool OpenOwnFile(OwnFile *file) { return LoadSdModel(file->bytes, &file->model); }

int OwnNumFires(OwnFile *file, int32 *count_out) {
  SdDataset dataset;
  SdLookup found = FindSdDataset(file->bytes, file->model, "FP_line", &dataset);
  if (found == SdLookup::kAbsent) found = FindSdDataset(file->bytes, file->model, "line", &dataset);
  if (found == SdLookup::kAbsent) return kCountNoDataset;
  if (found == SdLookup::kDeclined) return kOwnDeclined;
  *count_out = dataset.length;
  return kCountOk;
}

int OwnReadSDS(OwnFile *file, const char *name, int32 expected_count, int32 expected_type,
               void *destination) {
  SdDataset dataset;
  const SdLookup found = FindSdDataset(file->bytes, file->model, name, &dataset);
  if (found == SdLookup::kAbsent) return kReadNoDataset;
  if (found == SdLookup::kDeclined) return kOwnDeclined;
  if (dataset.rank != 1) return kReadBadRank;
  if (dataset.length != expected_count) return kReadBadLength;
  if (dataset.number_type != expected_type) return kReadBadType;
  // The SD interface reads nothing for an empty dataset; for any other
  // without data it hands out fill values, which are left to it.
  if (expected_count == 0) return kReadOk;
  return ReadSdValues(file->bytes, file->model, dataset, expected_count, destination)
             ? kReadOk
             : kOwnDeclined;
}
