// The own reader's HDF4 constants against the library's headers: the values
// must be the same, since the own reader builds without those headers.
//
// Each name is listed once and taken twice: as the own reader's, before the
// library's headers make it a macro, and as the library's, after.
// clang-format off
#define EMBERLY_READER_HDF_CONSTANTS(X)                                                  \
  X(DFTAG_WILDCARD) X(DFTAG_NULL) X(DFTAG_LINKED) X(DFTAG_VERSION) X(DFTAG_NT)            \
  X(DFTAG_SD) X(DFTAG_SDRAG) X(DFTAG_VH) X(DFTAG_VS) X(DFTAG_VG) X(SPECIAL_LINKED)        \
  X(DFNT_VERSION) X(DFNT_UCHAR8) X(DFNT_CHAR8) X(DFNT_FLOAT32) X(DFNT_FLOAT64)            \
  X(DFNT_INT8) X(DFNT_UINT8) X(DFNT_INT16) X(DFNT_UINT16) X(DFNT_INT32) X(DFNT_UINT32)    \
  X(DFNTF_NONE) X(DFNTF_IEEE) X(VSET_VERSION) X(VSET_NEW_VERSION)
// clang-format on

#include "product/own_reader/hdf_constants.h"

#include <cstddef>
#include <iterator>

namespace {

#define EMBERLY_OWN_VALUE(name) static_cast<long long>(emberly::product::own_reader::name),
constexpr long long kOwnValues[] = {EMBERLY_READER_HDF_CONSTANTS(EMBERLY_OWN_VALUE)};

}  // namespace

#include <gtest/gtest.h>
#include <hdf.h>

namespace {

#define EMBERLY_LIBRARY_VALUE(name) static_cast<long long>(name),
constexpr long long kLibraryValues[] = {EMBERLY_READER_HDF_CONSTANTS(EMBERLY_LIBRARY_VALUE)};

#define EMBERLY_NAME(name) #name,
constexpr const char *kNames[] = {EMBERLY_READER_HDF_CONSTANTS(EMBERLY_NAME)};

constexpr bool SameValues() {
  for (std::size_t i = 0; i < std::size(kOwnValues); ++i)
    if (kOwnValues[i] != kLibraryValues[i]) return false;
  return true;
}
static_assert(SameValues(), "an HDF4 constant of the own reader differs from the library's");

// The same, name by name, so that a difference says which.
TEST(OwnReaderHdfConstants, AreTheLibrarysValues) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    EXPECT_EQ(kOwnValues[i], kLibraryValues[i]) << kNames[i];
}

}  // namespace
