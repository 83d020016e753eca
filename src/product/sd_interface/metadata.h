// The ECS metadata texts of an open product file: the global attributes
// "CoreMetadata.0" and "ArchiveMetadata.0". An operation the product access
// layer offers its callers; the tool itself lists fire pixels only and never
// calls it.
#pragma once

#include <mfhdf.h>

#include "system/c_buffer.h"

namespace emberly::product::sd_interface {

// Result codes of ReadHDF. On every nonzero code the file has been closed,
// both outputs are null and nothing is left to the caller.
enum {
  kMetadataOk = 0,              // both texts handed out; the file stays open
  kMetadataNoCore = 2,          // no attribute "CoreMetadata.0"
  kMetadataNoArchive = 3,       // no attribute "ArchiveMetadata.0"
  kMetadataCoreInfoFailed = 4,  // SDattrinfo failed for "CoreMetadata.0"
  kMetadataArchiveInfoFailed = 5,
  kMetadataAllocFailed = 6,
  kMetadataCoreReadFailed = 7,  // SDreadattr failed for "CoreMetadata.0"
  kMetadataArchiveReadFailed = 8,
  // The attribute's number type has no size the library knows, its count is
  // negative, or its size in bytes plus the terminating NUL does not fit in an
  // int: no buffer is allocated for it.
  kMetadataCoreUnsizable = 9,
  kMetadataArchiveUnsizable = 10,
};

// Reads both metadata texts of the open file `sd_id`. On success
// *core_text_out and *archive_text_out point to NUL-terminated copies of the
// whole stored values (a value with an embedded NUL reads as text up to it),
// allocated with malloc: release each with std::free, or hand it to a
// MetadataText. On failure the file is closed and both outputs are null.
int ReadHDF(int32 sd_id, char **core_text_out, char **archive_text_out);

// Owns a text that ReadHDF handed out and releases it with the matching
// allocator: `MetadataText core(core_raw);`.
using MetadataText = system::CBuffer<char>;

}  // namespace emberly::product::sd_interface
