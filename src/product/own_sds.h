// The fire-pixel count and the validated dataset reads of fire_sds.h, done by
// the own reader of the file's structure instead of the SD interface. Each
// returns exactly the result code the SD interface would give, or
// kOwnDeclined when it cannot be certain of it; a read it reports as
// kReadOk holds exactly the values the SD interface would have read.
#pragma once

#include <mfhdf.h>

#include <cstdint>

#include "product/file_bytes.h"
#include "product/fire_sds.h"
#include "product/sd_model.h"

constexpr int kOwnDeclined = -1;

// A file opened by the own reader: its bytes and its SD model.
struct OwnFile {
  OwnFile(int fd, uint64_t size) : bytes(fd, size) {}
  FileBytes bytes;
  SdModel model;
};

// Reads the file's structure. False: declined.
bool OpenOwnFile(OwnFile *file);

// As get_num_fires: kCountOk, kCountNoDataset or kOwnDeclined.
int OwnNumFires(OwnFile *file, int32 *count_out);

// As ReadSDS: kReadOk, kReadNoDataset, kReadBadRank, kReadBadLength,
// kReadBadType or kOwnDeclined. `destination` is written only on kReadOk,
// or on kOwnDeclined when the data proved unreadable partway.
int OwnReadSDS(OwnFile *file, const char *name, int32 expected_count, int32 expected_type,
               void *destination);
