// The headers of vgroups and vdatas.
#include "product/own_reader/hdf_vsets.h"

#include <cstring>

#include "product/own_reader/big_endian.h"

namespace emberly::product::own_reader {

namespace {

constexpr uint16_t kVersion = 3;     // VSET_VERSION
constexpr uint16_t kNewVersion = 4;  // VSET_NEW_VERSION: flags and attributes follow
constexpr uint32_t kHasAttributes = 1;
// version, more and the byte the library always writes past them
constexpr std::size_t kTrailer = 5;
// The library copies a vdata's name and class into buffers of 65 bytes.
constexpr uint16_t kLongestVdataName = 64;

// Reads fields one after another, never past the end it was given.
class Cursor {
 public:
  Cursor(const uint8_t *bytes, std::size_t end) : p_(bytes), left_(end) {}
  bool U16(uint16_t *v) {
    if (left_ < 2) return false;
    *v = Be16(p_);
    Skip(2);
    return true;
  }
  bool U32(uint32_t *v) {
    if (left_ < 4) return false;
    *v = Be32(p_);
    Skip(4);
    return true;
  }
  // A text without a NUL byte, copied into `texts` when given.
  bool Text(std::size_t length, Texts *texts, std::string_view *out) {
    if (left_ < length || std::memchr(p_, 0, length) != nullptr) return false;
    if (texts != nullptr && !texts->Add(p_, length, out)) return false;
    Skip(length);
    return true;
  }
  bool Bytes(uint64_t length) {
    if (left_ < length) return false;
    Skip(static_cast<std::size_t>(length));
    return true;
  }
  bool AtEnd() const { return left_ == 0; }
  const uint8_t *At() const { return p_; }

 private:
  void Skip(std::size_t n) {
    p_ += n;
    left_ -= n;
  }
  const uint8_t *p_;
  std::size_t left_;
};

bool KnownVersion(uint16_t version) { return version == kVersion || version == kNewVersion; }

// The name and the class, each a uint16 length and its bytes, then the
// expansion tag and reference.
bool NameAndClass(Cursor &c, std::size_t longest, Texts *texts, std::string_view *name,
                  std::string_view *vclass) {
  uint16_t name_length = 0, class_length = 0, extension = 0;
  return c.U16(&name_length) && name_length <= longest && c.Text(name_length, texts, name) &&
         c.U16(&class_length) && class_length <= longest && c.Text(class_length, texts, vclass) &&
         c.U16(&extension) && c.U16(&extension);
}

// Version 4 adds flags and, when they say so, a list of attributes of
// `attribute_size` bytes each.
bool Attributes(Cursor &c, uint16_t version, uint64_t attribute_size) {
  if (version != kNewVersion) return true;
  uint32_t flags = 0, attributes = 0;
  if (!c.U32(&flags)) return false;
  if ((flags & kHasAttributes) == 0) return true;
  return c.U32(&attributes) && attributes <= INT32_MAX && c.Bytes(attribute_size * attributes);
}

}  // namespace

bool Texts::Add(const uint8_t *p, std::size_t length, std::string_view *out) {
  if (length > room_ - used_) return false;
  if (length > 0) std::memcpy(bytes_.get() + used_, p, length);
  *out = std::string_view(bytes_.get() + used_, length);
  used_ += length;
  return true;
}

bool ParseVgroup(const uint8_t *bytes, std::size_t length, Vgroup *out,
                 std::vector<Member> *members, Texts *texts) {
  *out = Vgroup();
  if (length < kTrailer) return false;
  const uint16_t version = Be16(bytes + length - kTrailer);
  if (!KnownVersion(version)) return false;

  Cursor c(bytes, length - kTrailer);
  uint16_t count = 0;
  if (!c.U16(&count)) return false;
  // The tags, then the references.
  const uint8_t *tags = c.At();
  if (!c.Bytes(4u * count)) return false;
  out->first_member = static_cast<uint32_t>(members->size());
  out->members = count;
  for (std::size_t i = 0; i < count; ++i)
    members->push_back({Be16(tags + 2 * i), Be16(tags + 2u * count + 2 * i)});
  return NameAndClass(c, SIZE_MAX, texts, &out->name, &out->vclass) && Attributes(c, version, 4) &&
         c.AtEnd();
}

bool ParseVdataHeader(const uint8_t *bytes, std::size_t length, VdataHeader *out,
                      std::vector<VdataField> *fields, Texts *texts) {
  *out = VdataHeader();
  if (length < kTrailer) return false;
  const uint16_t version = Be16(bytes + length - kTrailer);
  const uint16_t more = Be16(bytes + length - kTrailer + 2);
  if (!KnownVersion(version)) return false;

  Cursor c(bytes, length - kTrailer);
  uint16_t interlace = 0, count = 0;
  uint32_t records = 0;
  if (!c.U16(&interlace) || !c.U32(&records) || !c.U16(&out->record_size) || !c.U16(&count))
    return false;
  out->records = static_cast<int32_t>(records);
  if (static_cast<int16_t>(count) < 0) return false;
  // The types, sizes and offsets in memory, and orders of the fields.
  const uint8_t *types = c.At();
  if (!c.Bytes(8u * count)) return false;
  out->first_field = static_cast<uint32_t>(fields->size());
  out->fields = count;
  for (std::size_t i = 0; i < count; ++i)
    fields->push_back({Be16Signed(types + 2 * i), Be16(types + 6u * count + 2 * i)});
  for (std::size_t i = 0; i < count; ++i) {
    uint16_t name_length = 0;
    std::string_view name;
    if (!c.U16(&name_length) || static_cast<int16_t>(name_length) < 0 ||
        !c.Text(name_length, nullptr, &name))
      return false;
  }
  if (!NameAndClass(c, kLongestVdataName, texts, &out->name, &out->vclass)) return false;
  // A copy of version and "more" before the attributes, as the library writes it.
  uint16_t middle_version = 0, middle_more = 0;
  if (!c.U16(&middle_version) || !c.U16(&middle_more)) return false;
  if (middle_version != version || middle_more != more) return false;
  return Attributes(c, version, 8) && c.AtEnd();
}

}  // namespace emberly::product::own_reader
