// emberly without its worker process: the same listing, read and written by
// one process, so the benchmark can show what the worker costs.
#include <csignal>
#include <cstdio>

#include "file_listing.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("Usage: in_process <MODIS L2 fire HDF files>\n", stderr);
    return 1;
  }
  std::signal(SIGPIPE, SIG_DFL);
  return ListFilesHere(argv + 1, argc - 1);
}
