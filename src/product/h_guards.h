// Ends what the HDF4 library's low-level interface opened when the scope
// that opened it ends: a file (Hclose) and an access to an element
// (Hendaccess).
#pragma once

#include <hdf.h>

template <intn (*Release)(int32)>
class HGuard {
 public:
  explicit HGuard(int32 id) : id_(id) {}
  ~HGuard() {
    if (id_ != FAIL) Release(id_);  // nothing is left to do when it fails
  }
  HGuard(const HGuard &) = delete;
  HGuard &operator=(const HGuard &) = delete;

  int32 get() const { return id_; }

 private:
  int32 id_;
};

using HFileGuard = HGuard<Hclose>;
using HAccessGuard = HGuard<Hendaccess>;
