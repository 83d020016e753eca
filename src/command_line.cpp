// The command line of emberly: every argument is a product file to list.
#include "command_line.h"

#include <cstdio>

#include "system/process_start.h"
#include "worker/list_files.h"

namespace emberly {

int RunEmberly(int argc, char **argv) {
  system::ResetInheritedProcessState();
  if (argc < 2) {
    std::fputs("Usage: emberly <MODIS L2 fire HDF files>\n", stderr);
    return 1;
  }
  return worker::ListFiles(argv + 1, argc - 1);
}

}  // namespace emberly
