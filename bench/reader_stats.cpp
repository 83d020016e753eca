// Runs the own reader of the file structure on each file and prints, as one
// JSON object on one line, how many it declined, how many bytes it read of
// each against the file's size, how many of those were the six columns'
// own values (the rest describes and locates them), and in how many read
// calls it read them, the probe's read of the file's first bytes included:
//   {"files": N, "declined": D, "read_bytes": [...], "file_bytes": [...],
//    "column_bytes": [...], "reads": [...]}
//   reader_stats FILE...
#include <cstdio>
#include <string>

#include "product/file_probe.h"
#include "product/own_reader/own_reader.h"

using emberly::product::FireColumns;
using emberly::product::Probe;
using emberly::product::ProbedFile;
using emberly::product::ProbeProductFile;
using emberly::product::own_reader::OwnReadStats;
using emberly::product::own_reader::OwnSource;
using emberly::product::own_reader::ReadFireColumnsOwn;

int main(int argc, char **argv) {
  int declined = 0;
  std::string read_bytes;
  std::string file_bytes;
  std::string column_bytes;
  std::string reads;
  for (int i = 1; i < argc; ++i) {
    OwnReadStats stats;
    uint64_t size = 0;
    bool listed = false;
    uint64_t values = 0;
    ProbedFile probed;
    if (ProbeProductFile(argv[i], &probed) == Probe::kProductFile) {
      size = static_cast<uint64_t>(probed.size);
      OwnSource source;
      source.fd = probed.fd.get();
      source.size = size;
      source.head = probed.head.get();
      source.head_length = probed.head_length;
      source.read_whole = probed.remote;
      FireColumns columns;
      listed = !ReadFireColumnsOwn(source, &columns, &stats).declined();
      stats.bytes_read += probed.head_length;
      stats.reads += probed.head_reads;
      // Latitude, longitude, T21 and power of 4 bytes, sample of 2, confidence of 1.
      values = static_cast<uint64_t>(columns.count) * (4 * 4 + 2 + 1);
    }
    if (!listed) ++declined;
    const char *comma = i > 1 ? ", " : "";
    read_bytes += comma + std::to_string(stats.bytes_read);
    file_bytes += comma + std::to_string(size);
    column_bytes += comma + std::to_string(values);
    reads += comma + std::to_string(stats.reads);
  }
  std::printf(
      "{\"files\": %d, \"declined\": %d, \"read_bytes\": [%s], \"file_bytes\": [%s], "
      "\"column_bytes\": [%s], \"reads\": [%s]}\n",
      argc - 1, declined, read_bytes.c_str(), file_bytes.c_str(), column_bytes.c_str(),
      reads.c_str());
  return 0;
}
