// Runs the own reader of the file structure on each file and prints, as one
// JSON object on one line, how many it declined, how many bytes it read of
// each against the file's size, how many of those were the six columns'
// own values (the rest describes and locates them), and in how many read
// calls it read them:
//   {"files": N, "declined": D, "read_bytes": [...], "file_bytes": [...],
//    "column_bytes": [...], "reads": [...]}
//   reader_stats FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "product/own_reader/own_reader.h"

int main(int argc, char **argv) {
  int declined = 0;
  std::string read_bytes;
  std::string file_bytes;
  std::string column_bytes;
  std::string reads;
  for (int i = 1; i < argc; ++i) {
    emberly::product::own_reader::OwnReadStats stats;
    uint64_t size = 0;
    bool listed = false;
    uint64_t values = 0;
    const int fd = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      size = static_cast<uint64_t>(info.st_size);
      emberly::product::FireColumns columns;
      listed = !ReadFireColumnsOwn(fd, size, &columns, &stats).declined();
      // Latitude, longitude, T21 and power of 4 bytes, sample of 2, confidence of 1.
      values = static_cast<uint64_t>(columns.count) * (4 * 4 + 2 + 1);
    }
    if (fd >= 0) close(fd);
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
