// Closes an open SD interface identifier when the scope that opened it ends.
#pragma once

#include <mfhdf.h>

class SdFileGuard {
 public:
  explicit SdFileGuard(int32 sd_id) : sd_id_(sd_id) {}
  ~SdFileGuard() {
    if (sd_id_ != FAIL) SDend(sd_id_);  // its result is of no use to anyone
  }
  SdFileGuard(const SdFileGuard &) = delete;
  SdFileGuard &operator=(const SdFileGuard &) = delete;

  int32 get() const { return sd_id_; }
  // Hands the identifier back to the caller, who then closes it.
  int32 release() {
    const int32 id = sd_id_;
    sd_id_ = FAIL;
    return id;
  }

 private:
  int32 sd_id_;
};
