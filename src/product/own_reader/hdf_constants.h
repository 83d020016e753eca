// The HDF4 tags, special codes, number types and vset versions the own
// reader meets in a file, with the values HDF4's headers give them, so that
// the reader builds where the HDF4 library is not installed (a test holds
// them against the library's headers).
#pragma once

#include <cstdint>

namespace emberly::product::own_reader {

// Tags of data descriptors.
inline constexpr uint16_t DFTAG_WILDCARD = 0;
inline constexpr uint16_t DFTAG_NULL = 1;
inline constexpr uint16_t DFTAG_LINKED = 20;  // the blocks of a linked-block element
inline constexpr uint16_t DFTAG_VERSION = 30;
inline constexpr uint16_t DFTAG_NT = 106;     // number type
inline constexpr uint16_t DFTAG_SD = 702;     // scientific data
inline constexpr uint16_t DFTAG_SDRAG = 781;  // ragged array line lengths
inline constexpr uint16_t DFTAG_VH = 1962;    // vdata header
inline constexpr uint16_t DFTAG_VS = 1963;    // vdata storage
inline constexpr uint16_t DFTAG_VG = 1965;    // vgroup

// The special element code of linked blocks.
inline constexpr int SPECIAL_LINKED = 1;

// Number types, their description's version and the subclasses read.
inline constexpr int DFNT_VERSION = 1;
inline constexpr int DFNT_UCHAR8 = 3;
inline constexpr int DFNT_CHAR8 = 4;
inline constexpr int DFNT_FLOAT32 = 5;
inline constexpr int DFNT_FLOAT64 = 6;
inline constexpr int DFNT_INT8 = 20;
inline constexpr int DFNT_UINT8 = 21;
inline constexpr int DFNT_INT16 = 22;
inline constexpr int DFNT_UINT16 = 23;
inline constexpr int DFNT_INT32 = 24;
inline constexpr int DFNT_UINT32 = 25;
inline constexpr int DFNTF_NONE = 0;
inline constexpr int DFNTF_IEEE = 1;

// Versions of vgroup and vdata headers.
inline constexpr int VSET_VERSION = 3;
inline constexpr int VSET_NEW_VERSION = 4;

}  // namespace emberly::product::own_reader
