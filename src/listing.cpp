// Turns one MODIS Level-2 fire product file into CSV lines, one per fire pixel.
#include "listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <new>

#include "fire_line.h"
#include "product/fire_sds.h"
#include "product/own_sds.h"
#include "product/owned_fd.h"
#include "product/sd_file.h"
#include "write_all.h"

namespace {

// Allocates without touching the memory: a damaged file may claim a huge count
// that its columns then fail to match, and that must cost no more than a
// refused read.
template <typename T>
ColumnBuffer<T> AllocateColumn(int32 count) {
  const auto elements = static_cast<std::size_t>(count);
  if (elements > SIZE_MAX / sizeof(T)) return nullptr;
  return ColumnBuffer<T>(static_cast<T *>(std::malloc(elements * sizeof(T))));
}

// One column: its dataset names in order of trial, its number type, and where
// its values go.
struct ColumnRead {
  const char *name;
  const char *fallback;  // tried only when reading under `name` failed; may be null
  int32 type;
  void *destination;
};

// The six columns of `read`, in the order they are read.
std::array<ColumnRead, 6> Columns(FireColumns &read) {
  return {{
      {"latitude", "FP_latitude", DFNT_FLOAT32, read.latitude.get()},
      {"longitude", "FP_longitude", DFNT_FLOAT32, read.longitude.get()},
      {"T21", "FP_T21", DFNT_FLOAT32, read.t21.get()},
      {"FP_sample", nullptr, DFNT_INT16, read.sample.get()},
      {"FP_confidence", nullptr, DFNT_UINT8, read.confidence.get()},
      {"FP_power", nullptr, DFNT_FLOAT32, read.power.get()},
  }};
}

// Allocates the six columns of `count` elements; false when any allocation
// failed.
bool AllocateColumns(int32 count, FireColumns *read) {
  read->count = count;
  read->latitude = AllocateColumn<float32>(count);
  read->longitude = AllocateColumn<float32>(count);
  read->t21 = AllocateColumn<float32>(count);
  read->power = AllocateColumn<float32>(count);
  read->sample = AllocateColumn<int16>(count);
  read->confidence = AllocateColumn<uint8>(count);
  return read->latitude && read->longitude && read->t21 && read->power && read->sample &&
         read->confidence;
}

int ReadColumn(int32 sd_id, const ColumnRead &column, int32 count) {
  int result = ReadSDS(sd_id, column.name, count, column.type, column.destination);
  if (result != kReadOk && column.fallback != nullptr)
    result = ReadSDS(sd_id, column.fallback, count, column.type, column.destination);
  return result;
}

// As ReadColumn, by the own reader: the fallback name is tried only when the
// SD interface would certainly have refused the first.
int ReadColumnOwn(OwnFile *file, const ColumnRead &column, int32 count) {
  int result = OwnReadSDS(file, column.name, count, column.type, column.destination);
  if (result != kReadOk && result != kOwnDeclined && column.fallback != nullptr)
    result = OwnReadSDS(file, column.fallback, count, column.type, column.destination);
  return result;
}

// The own reader lists only files the SD interface lists: a file that would
// fail anywhere is declined, so that its error line comes from the SD
// interface as before.
bool ReadOwn(OwnFile *file, FireColumns *columns) {
  if (!OpenOwnFile(file)) return false;
  int32 count = 0;
  if (OwnNumFires(file, &count) != kCountOk || count < 0) return false;
  if (count == 0) return true;
  // Nothing is allocated for more values than the file could hold.
  if (static_cast<uint64_t>(count) * sizeof(float32) > file->bytes.size()) return false;

  FireColumns read;
  if (!AllocateColumns(count, &read)) return false;
  for (const ColumnRead &column : Columns(read))
    if (ReadColumnOwn(file, column, count) != kReadOk) return false;
  *columns = std::move(read);
  return true;
}

// Output is gathered in a buffer of this size and written whenever the next
// line might not fit, so memory stays bounded whatever the number of fires.
constexpr std::size_t kOutputChunk = 64 * 1024;

}  // namespace

int ReadFireColumns(const char *path, FireColumns *columns) {
  // A path that is no regular file is left to the SD interface, which
  // refuses it as it always has.
  const OwnedFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    return ReadFireColumnsSd(path, columns);
  return ReadOpenedFireColumns(path, fd.get(), static_cast<uint64_t>(info.st_size), columns);
}

int ReadOpenedFireColumns(const char *path, int fd, uint64_t size, FireColumns *columns) {
#ifndef EMBERLY_FORCE_SD_PATH
  if (ReadFireColumnsOwn(fd, size, columns)) return kListed;
#else
  (void)fd;
  (void)size;
#endif
  return ReadFireColumnsSd(path, columns);
}

bool ReadFireColumnsOwn(int fd, uint64_t size, FireColumns *columns, OwnReadStats *stats) {
  *columns = FireColumns();
  OwnFile file(fd, size);
  bool listed = false;
  try {
    listed = ReadOwn(&file, columns);
  } catch (const std::bad_alloc &) {
    listed = false;  // what the file claims is left to the SD interface
  }
  if (!listed) *columns = FireColumns();
  if (stats != nullptr) {
    stats->bytes_read = file.bytes.bytes_read();
    stats->reads = file.bytes.reads();
  }
  return listed;
}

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

int WriteFireLines(const FireColumns &columns, int out_fd) {
  char buffer[kOutputChunk];
  std::size_t used = 0;
  for (int32 i = 0; i < columns.count; ++i) {
    if (kOutputChunk - used < kMaxFireLine) {
      if (!WriteChunk(out_fd, buffer, used)) return kWriteFailed;
      used = 0;
    }
    used += FormatFireLine(buffer + used, columns.latitude[i], columns.longitude[i], columns.t21[i],
                           columns.sample[i], columns.confidence[i], columns.power[i]);
  }
  if (used > 0 && !WriteChunk(out_fd, buffer, used)) return kWriteFailed;
  return kListed;
}

int DumpFireInfo(const char *path, int out_fd) {
  FireColumns columns;
  const int result = ReadFireColumns(path, &columns);
  if (result != kListed) return result;
  return WriteFireLines(columns, out_fd);
}
