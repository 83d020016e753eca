// The probe's read of an opened regular file's first bytes, the same on
// every system: the signature with what the own reader reads first anyway,
// and from remote storage the whole file, as one request takes it.
#pragma once

#include <cstdint>

#include "product/file_probe.h"

namespace emberly::product {

// Reads the head of `fd`, a regular file of `size` bytes, and checks its
// signature. On kProductFile, `file` holds the head and `remote`; its
// descriptor and size are the caller's to set.
[[nodiscard]] Probe ReadProbeHead(int fd, uint64_t size, bool remote, ProbedFile *file);

}  // namespace emberly::product
