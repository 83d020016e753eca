// The ECS metadata texts of an open product file.
#include "product/sd_interface/metadata.h"

#include <climits>
#include <cstdint>

#include "product/sd_interface/guards.h"

namespace emberly::product::sd_interface {

namespace {

// Where one attribute is and how large a buffer its value needs.
struct AttributeSlot {
  int32 index = FAIL;
  int32 type = 0;
  int32 count = 0;
  int size = 0;  // bytes: the stored value plus the terminating NUL
};

// The stored value's size plus one, or false when that cannot be known or
// does not fit in an int.
bool BufferSize(int32 type, int32 count, int *size) {
  const int element = DFKNTsize(type);
  if (element == FAIL || element <= 0 || count < 0) return false;
  const int64_t bytes = static_cast<int64_t>(element) * count + 1;
  if (bytes > INT_MAX) return false;
  *size = static_cast<int>(bytes);
  return true;
}

// Looks up the size of the attribute found at slot->index. Returns 0, or
// `info_failed` / `unsizable`.
int Describe(int32 sd_id, AttributeSlot *slot, int info_failed, int unsizable) {
  char name[H4_MAX_NC_NAME];  // the name just found; not used, but room for any name
  if (SDattrinfo(sd_id, slot->index, name, &slot->type, &slot->count) == FAIL) return info_failed;
  return BufferSize(slot->type, slot->count, &slot->size) ? 0 : unsizable;
}

}  // namespace

int ReadHDF(int32 sd_id, char **core_text_out, char **archive_text_out) {
  *core_text_out = nullptr;
  *archive_text_out = nullptr;
  // Every failing path closes the file; success hands it back open.
  SdFileGuard file(sd_id);

  AttributeSlot core;
  AttributeSlot archive;
  core.index = SDfindattr(sd_id, "CoreMetadata.0");
  if (core.index == FAIL) return kMetadataNoCore;
  archive.index = SDfindattr(sd_id, "ArchiveMetadata.0");
  if (archive.index == FAIL) return kMetadataNoArchive;

  if (int r = Describe(sd_id, &core, kMetadataCoreInfoFailed, kMetadataCoreUnsizable)) return r;
  if (int r = Describe(sd_id, &archive, kMetadataArchiveInfoFailed, kMetadataArchiveUnsizable))
    return r;

  MetadataText core_text(static_cast<char *>(std::malloc(static_cast<std::size_t>(core.size))));
  MetadataText archive_text(
      static_cast<char *>(std::malloc(static_cast<std::size_t>(archive.size))));
  if (!core_text || !archive_text) return kMetadataAllocFailed;

  if (SDreadattr(sd_id, core.index, core_text.get()) == FAIL) return kMetadataCoreReadFailed;
  if (SDreadattr(sd_id, archive.index, archive_text.get()) == FAIL)
    return kMetadataArchiveReadFailed;

  core_text[core.size - 1] = '\0';
  archive_text[archive.size - 1] = '\0';
  *core_text_out = core_text.release();
  *archive_text_out = archive_text.release();
  file.release();
  return kMetadataOk;
}

}  // namespace emberly::product::sd_interface
