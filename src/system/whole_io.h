// Reads and writes on file descriptors that resume after interruptions and
// partial transfers, and wait while a non-blocking descriptor is full: the
// loops every caller would otherwise write for itself.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "system/posix_io.h"

namespace emberly::system {

// Writes all `size` bytes, resuming after partial writes and interruptions,
// and waiting while a non-blocking descriptor is full. Returns false when the
// descriptor refused a write. Safe in a signal handler.
bool WriteAll(int fd, const char *data, std::size_t size);

// WriteAll of the `count` buffers of `parts`, in order, with as few calls as
// the descriptor allows. `parts` is used up.
bool WriteAllVectors(int fd, struct iovec *parts, int count);

// WriteAll for a chunk of whole lines: SIGINT, SIGTERM and SIGHUP are held
// off until the chunk is written, so a kill leaves only whole lines behind.
bool WriteChunk(int fd, const char *data, std::size_t size);

// Waits until `fd`, which a write found full, takes more; false when it
// cannot be waited on.
bool WaitWritable(int fd);

// One read of at most `size` bytes, resumed after interruptions: the bytes
// read, 0 at the end, or -1 with errno set.
ssize_t ReadOnce(int fd, void *out, std::size_t size);

// The same at `offset`, leaving the file offset alone.
ssize_t PreadOnce(int fd, void *out, std::size_t size, off_t offset);

// Reads until `size` bytes have come or the end: how many came, or -1 when
// a read failed.
ssize_t ReadFull(int fd, void *out, std::size_t size);

}  // namespace emberly::system
