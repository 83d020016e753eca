// POSIX's positional reads, pread and preadv, and the struct iovec that
// vectored reads and writes take: the system's own on POSIX systems, this
// build's over the Windows file API elsewhere (posix_io_win32.cpp), so that
// code reading a file at given offsets builds for both unchanged.
#pragma once

#if defined(_WIN32)

#include <sys/types.h>

#include <cstddef>

struct iovec {
  void *iov_base;
  std::size_t iov_len;
};

// As POSIX has them, on a C runtime descriptor; errno is set on failure.
ssize_t pread(int fd, void *out, std::size_t size, off_t offset);
ssize_t preadv(int fd, const iovec *parts, int count, off_t offset);

#else

#include <sys/uio.h>
#include <unistd.h>

#endif
