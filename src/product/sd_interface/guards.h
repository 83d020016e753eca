// Ends what the HDF4 library opened when the scope that opened it ends: an
// SD interface file (SDend), a file of the low-level interface (Hclose) and
// an access to an element (Hendaccess).
#pragma once

#include <mfhdf.h>

namespace emberly::product::sd_interface {

template <intn (*Release)(int32)>
class HdfGuard {
 public:
  explicit HdfGuard(int32 id) : id_(id) {}
  ~HdfGuard() {
    if (id_ != FAIL) Release(id_);  // its result is of no use to anyone
  }
  HdfGuard(const HdfGuard &) = delete;
  HdfGuard &operator=(const HdfGuard &) = delete;

  int32 get() const { return id_; }
  // Hands the identifier back to the caller, who then closes it.
  int32 release() {
    const int32 id = id_;
    id_ = FAIL;
    return id;
  }

 private:
  int32 id_;
};

using SdFileGuard = HdfGuard<SDend>;
using HFileGuard = HdfGuard<Hclose>;
using HAccessGuard = HdfGuard<Hendaccess>;

}  // namespace emberly::product::sd_interface
