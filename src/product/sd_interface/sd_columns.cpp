// A granule's columns as the SD interface reads them.
#include "product/sd_interface/sd_columns.h"

#include <mfhdf.h>

#include "product/sd_interface/fire_sds.h"
#include "product/sd_interface/guards.h"

namespace emberly::product::sd_interface {

static_assert(kFloat32Type == DFNT_FLOAT32 && kInt16Type == DFNT_INT16 && kUint8Type == DFNT_UINT8,
              "the column table's number types are the library's");

namespace {

int ReadColumn(int32 sd_id, const ColumnRead &column, int32 count) {
  int result = ReadSDS(sd_id, column.name, count, column.type, column.destination);
  if (result != kReadOk && column.fallback != nullptr)
    result = ReadSDS(sd_id, column.fallback, count, column.type, column.destination);
  return result;
}

}  // namespace

int ReadFireColumnsSd(const char *path, FireColumns *columns) {
  *columns = FireColumns();

  SdFileGuard file(SDstart(path, DFACC_READ));
  if (file.get() == FAIL) return kOpenFailed;

  int32 count = 0;
  if (get_num_fires(file.get(), &count) != kCountOk) return kCountFailed;
  // A negative length can only come from a damaged file.
  if (count < 0) return kCountFailed;
  if (count == 0) return kListed;

  FireColumns read;
  if (!AllocateColumns(count, &read)) return kAllocFailed;

  // Every column is attempted, even after an earlier one failed.
  bool failed = false;
  for (const ColumnRead &column : Columns(read))
    failed |= ReadColumn(file.get(), column, count) != kReadOk;
  if (failed) return kColumnFailed;

  *columns = std::move(read);
  return kListed;
}

}  // namespace emberly::product::sd_interface
