// The headers of vgroups (DFTAG_VG) and vdatas (DFTAG_VH), unpacked as the
// HDF4 library unpacks them. A header is accepted only when its every field
// lies exactly where the library would find it: the version the library
// reads 5 bytes before the element's end must be the version at the end of
// the fields, and a vdata's copy of version and "more" in the middle must
// agree with the last. Names and classes holding a NUL byte are refused,
// since the library would cut them short there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Member {
  uint16_t tag = 0;
  uint16_t ref = 0;
};

struct Vgroup {
  uint16_t ref = 0;
  std::vector<Member> members;
  std::string name;
  std::string vclass;
};

struct VdataField {
  int16_t type = 0;
  uint16_t order = 0;
};

struct VdataHeader {
  uint16_t ref = 0;
  int32_t records = 0;
  uint16_t record_size = 0;  // bytes of one record in the file
  std::vector<VdataField> fields;
  std::string name;
  std::string vclass;
};

// False when the bytes are not a vgroup the library would read alike.
bool ParseVgroup(const uint8_t *bytes, std::size_t length, Vgroup *out);

// False when the bytes are not a vdata header the library would read alike.
bool ParseVdataHeader(const uint8_t *bytes, std::size_t length, VdataHeader *out);
