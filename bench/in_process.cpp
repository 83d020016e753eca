// emberly without its worker process: the same listing, read and written by
// one process, so the benchmark can show what the worker costs.
#include "worker/list_files.h"

int main(int argc, char **argv) { return emberly::worker::ListFilesHere(argv + 1, argc - 1); }
