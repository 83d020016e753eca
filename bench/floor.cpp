// The floor of any listing built on the HDF4 SD interface: for every file,
// open it, find and read the seven datasets emberly needs, close it. Writes
// nothing.
#include <mfhdf.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  const char *const names[] = {"FP_line",   "FP_latitude",   "FP_longitude", "FP_T21",
                               "FP_sample", "FP_confidence", "FP_power"};
  std::vector<unsigned char> buffer;
  int failed = 0;
  for (int a = 1; a < argc; ++a) {
    const int32 sd_id = SDstart(argv[a], DFACC_READ);
    if (sd_id == FAIL) {
      ++failed;
      continue;
    }
    for (const char *name : names) {
      const int32 sds = SDselect(sd_id, SDnametoindex(sd_id, name));
      char sds_name[H4_MAX_NC_NAME];
      int32 rank = 0, dims[H4_MAX_VAR_DIMS], type = 0, attributes = 0;
      if (sds == FAIL || SDgetinfo(sds, sds_name, &rank, dims, &type, &attributes) == FAIL) {
        ++failed;
        continue;
      }
      if (dims[0] > 0) {
        buffer.resize(static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(DFKNTsize(type)));
        int32 start = 0, edge = dims[0];
        if (SDreaddata(sds, &start, nullptr, &edge, buffer.data()) == FAIL) ++failed;
      }
      SDendaccess(sds);
    }
    SDend(sd_id);
  }
  if (failed) std::fprintf(stderr, "floor: %d reads failed\n", failed);
  return failed ? 1 : 0;
}
