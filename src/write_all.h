// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

// Writes all `size` bytes, resuming after partial writes and interruptions,
// and waiting while a non-blocking descriptor is full. Returns false when the
// descriptor refused a write.
bool WriteAll(int fd, const char *data, std::size_t size);
