// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

// Writes all `size` bytes, resuming after partial writes and interruptions,
// and waiting while a non-blocking descriptor is full. Returns false when the
// descriptor refused a write.
bool WriteAll(int fd, const char *data, std::size_t size);

// WriteAll for a chunk of whole lines: SIGINT, SIGTERM and SIGHUP are held
// off until the chunk is written, so a kill leaves only whole lines behind.
bool WriteChunk(int fd, const char *data, std::size_t size);
