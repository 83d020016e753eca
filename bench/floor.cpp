// The floor of any listing built on the HDF4 SD interface: for every file,
// open it, find the seven datasets emberly needs, read the six whose values
// are printed (the length of "FP_line" is the count), close it. Writes
// nothing. With --open-only as the first argument it only opens and closes
// the files, to show how much of the floor is the reading.
#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Returns the number of datasets that could not be found or read.
int ReadDatasets(int32 sd_id, std::vector<unsigned char> &buffer) {
  const char *const names[] = {"FP_line",   "FP_latitude",   "FP_longitude", "FP_T21",
                               "FP_sample", "FP_confidence", "FP_power"};
  int failed = 0;
  for (const char *name : names) {
    const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, name));
    char sds_name[H4_MAX_NC_NAME];
    int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, attributes = 0;
    if (sds == FAIL || SDgetinfo(sds, sds_name, &rank, dims, &type, &attributes) == FAIL) {
      ++failed;
      continue;
    }
    if (dims[0] > 0 && name != names[0]) {
      buffer.resize(static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(DFKNTsize(type)));
      int32 start = 0, edge = dims[0];
      if (SDreaddata(sds, &start, nullptr, &edge, buffer.data()) == FAIL) ++failed;
    }
    SDendaccess(sds);
  }
  return failed;
}

}  // namespace

int main(int argc, char **argv) {
  const bool open_only = argc > 1 && std::strcmp(argv[1], "--open-only") == 0;
  std::vector<unsigned char> buffer;
  int failed = 0;
  for (int a = open_only ? 2 : 1; a < argc; ++a) {
    const int32 sd_id = SDstart(argv[a], DFACC_READ);
    if (sd_id == FAIL) {
      ++failed;
      continue;
    }
    if (!open_only) failed += ReadDatasets(sd_id, buffer);
    SDend(sd_id);
  }
  if (failed) std::fprintf(stderr, "floor: %d reads failed\n", failed);
  return failed ? 1 : 0;
}
