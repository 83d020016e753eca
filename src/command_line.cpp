// The command line of emberly: every argument is a product file to list.
#include "command_line.h"

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "listing.h"

int RunEmberly(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("Usage: emberly <MODIS L2 fire HDF files>\n", stderr);
    return 1;
  }
  // A reader that goes away ends the tool as it ends any filter, even when the
  // parent process left SIGPIPE ignored.
  std::signal(SIGPIPE, SIG_DFL);

  for (int i = 1; i < argc; ++i) {
    const int result = DumpFireInfo(argv[i], STDOUT_FILENO);
    if (result == kWriteFailed) {
      std::fputs("Error writing standard output.\n", stderr);
      return 1;
    }
    if (result != kListed) std::fprintf(stderr, "Error reading file \"%s\".\n", argv[i]);
  }
  return 0;
}
