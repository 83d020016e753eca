// The own reader of the HDF4 file structure.
#include "product/own_reader/own_reader.h"

#include <new>

namespace emberly::product::own_reader {

Verdict OpenOwnFile(OwnFile *file) {
  file->bytes.ReadWholeIfWanted();
  return LoadSdModel(file->bytes, &file->model);
}

Verdict OwnNumFires(OwnFile *file, int32_t *count_out, OwnCount *outcome) {
  SdDataset dataset;
  bool found = false;
  for (const char *name : {"FP_line", "line"}) {
    if (const Verdict v = FindSdDataset(file->bytes, file->model, name, &found, &dataset);
        v.declined())
      return v;
    if (found) break;
  }
  if (!found) {
    *outcome = OwnCount::kNoDataset;
    return kGoOn;
  }
  *count_out = dataset.length;
  *outcome = OwnCount::kCounted;
  return kGoOn;
}

Verdict OwnReadSDS(OwnFile *file, const char *name, int32_t expected_count, int32_t expected_type,
                   void *destination, OwnColumn *outcome) {
  SdDataset dataset;
  bool found = false;
  if (const Verdict v =
          FindSdDataset(file->bytes, file->model, name, &found, &dataset, expected_count);
      v.declined())
    return v;
  *outcome = !found                                 ? OwnColumn::kNoDataset
             : dataset.rank != 1                    ? OwnColumn::kBadRank
             : dataset.length != expected_count     ? OwnColumn::kBadLength
             : dataset.number_type != expected_type ? OwnColumn::kBadType
                                                    : OwnColumn::kRead;
  // The SD interface reads nothing for an empty dataset.
  if (*outcome != OwnColumn::kRead || expected_count == 0) return kGoOn;
  return ReadSdValues(file->bytes, file->model, dataset, expected_count, destination);
}

namespace {

// As the SD path reads a column: the fallback name is tried only when the SD
// interface would certainly have refused the first.
Verdict ReadColumnOwn(OwnFile *file, const ColumnRead &column, int32_t count, OwnColumn *outcome) {
  const Verdict v = OwnReadSDS(file, column.name, count, column.type, column.destination, outcome);
  if (v.declined() || *outcome == OwnColumn::kRead || column.fallback == nullptr) return v;
  return OwnReadSDS(file, column.fallback, count, column.type, column.destination, outcome);
}

// The own reader lists only files the SD interface lists: a file that would
// fail anywhere is declined, so that its error line comes from the SD
// interface as before.
Verdict ReadOwn(OwnFile *file, FireColumns *columns) {
  if (const Verdict v = OpenOwnFile(file); v.declined()) return v;
  int32_t count = 0;
  OwnCount counted = OwnCount::kNoDataset;
  if (const Verdict v = OwnNumFires(file, &count, &counted); v.declined()) return v;
  if (counted != OwnCount::kCounted) return Decline("no count dataset: an error line");
  if (count < 0) return Decline("negative count: an error line");
  if (count == 0) return kGoOn;
  // Nothing is allocated for more values than the file could hold.
  if (static_cast<uint64_t>(count) * sizeof(float) > file->bytes.size())
    return Decline("count larger than the file could hold");

  FireColumns read;
  if (!AllocateColumns(count, &read)) return Decline("columns cannot be allocated");
  for (const ColumnRead &column : Columns(read)) {
    OwnColumn outcome = OwnColumn::kNoDataset;
    if (const Verdict v = ReadColumnOwn(file, column, count, &outcome); v.declined()) return v;
    if (outcome != OwnColumn::kRead) return Decline("a column the SD interface refuses");
  }
  *columns = std::move(read);
  return kGoOn;
}

}  // namespace

Verdict ReadFireColumnsOwn(int fd, uint64_t size, FireColumns *columns, OwnReadStats *stats) {
  OwnSource source;
  source.fd = fd;
  source.size = size;
  return ReadFireColumnsOwn(source, columns, stats);
}

Verdict ReadFireColumnsOwn(const OwnSource &source, FireColumns *columns, OwnReadStats *stats) {
  *columns = FireColumns();
  OwnFile file(source);
  Verdict verdict;
  try {
    verdict = ReadOwn(&file, columns);
  } catch (const std::bad_alloc &) {
    // What the file claims is left to the SD interface.
    verdict = Decline("more memory than there is");
  }
  if (verdict.declined()) *columns = FireColumns();
  if (stats != nullptr) {
    stats->bytes_read = file.bytes.bytes_read();
    stats->reads = file.bytes.reads();
    stats->descriptor_blocks = file.model.descriptors.blocks;
  }
  return verdict;
}

}  // namespace emberly::product::own_reader
