// The command line of emberly: every argument is a product file to list.
#pragma once

namespace emberly {

// Lists every file named in argv[1..argc-1], in order, on standard output and
// returns the process's exit status.
int RunEmberly(int argc, char **argv);

}  // namespace emberly
