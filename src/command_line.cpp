// The command line of emberly: every argument is a product file to list.
#include "command_line.h"

#include <csignal>
#include <cstdio>

#include "file_listing.h"

int RunEmberly(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("Usage: emberly <MODIS L2 fire HDF files>\n", stderr);
    return 1;
  }
  // A reader that goes away ends the tool as it ends any filter, even when the
  // parent process left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);
  return ListFiles(argv + 1, argc - 1);
}
