// The headers of vgroups (DFTAG_VG) and vdatas (DFTAG_VH), unpacked as the
// HDF4 library unpacks them. A header is accepted only when its every field
// lies exactly where the library would find it: the version the library
// reads 5 bytes before the element's end must be the version at the end of
// the fields, and a vdata's copy of version and "more" in the middle must
// agree with the last. Names and classes holding a NUL byte are refused,
// since the library would cut them short there.
//
// The headers of a file are unpacked into flat tables: members and fields in
// one list each, names and classes copied into one buffer (Texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace emberly::product::own_reader {

struct Member {
  uint16_t tag = 0;
  uint16_t ref = 0;
};

struct Vgroup {
  uint16_t ref = 0;
  uint32_t first_member = 0;  // position of its first member in the list of members
  uint32_t members = 0;
  std::string_view name;
  std::string_view vclass;
};

struct VdataField {
  int16_t type = 0;
  uint16_t order = 0;
};

struct VdataHeader {
  uint16_t ref = 0;
  int32_t records = 0;
  uint16_t record_size = 0;  // bytes of one record in the file
  uint32_t first_field = 0;  // position of its first field in the list of fields
  uint32_t fields = 0;
  std::string_view name;
  std::string_view vclass;
};

// The names and classes of a file's vgroups and vdatas, copied into one
// buffer of a fixed size, so that views of them stay valid as it fills and
// as it is moved.
class Texts {
 public:
  explicit Texts(std::size_t room = 0) : bytes_(new char[room]), room_(room) {}
  // A view of a copy of `length` bytes at `p`; false when there is no room.
  bool Add(const uint8_t *p, std::size_t length, std::string_view *out);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t room_;
  std::size_t used_ = 0;
};

// False when the bytes are not a vgroup the library would read alike. Its
// members are appended to `members`, its name and class to `texts`.
bool ParseVgroup(const uint8_t *bytes, std::size_t length, Vgroup *out,
                 std::vector<Member> *members, Texts *texts);

// False when the bytes are not a vdata header the library would read alike.
// Its fields are appended to `fields`, its name and class to `texts`.
bool ParseVdataHeader(const uint8_t *bytes, std::size_t length, VdataHeader *out,
                      std::vector<VdataField> *fields, Texts *texts);

}  // namespace emberly::product::own_reader
