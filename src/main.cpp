// emberly: lists the fire pixels of MODIS Level-2 fire product files as CSV.
#include "command_line.h"

int main(int argc, char **argv) { return emberly::RunEmberly(argc, argv); }
