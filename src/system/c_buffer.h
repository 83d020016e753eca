// Owning pointers for memory that C code allocated with malloc.
#pragma once

#include <cstdlib>
#include <memory>

namespace emberly::system {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

// An array obtained from std::malloc, released with std::free.
template <typename T>
using CBuffer = std::unique_ptr<T[], FreeDeleter>;

}  // namespace emberly::system
