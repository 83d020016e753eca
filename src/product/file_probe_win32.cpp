// Opens a product file only when it is a file on a disk that begins as the
// files the HDF4 SD interface reads: the Windows file API behind the
// descriptor the readers take, the path as UTF-8 on the tool's side and
// UTF-16 on the system's.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "product/file_probe.h"
#include "product/probe_head.h"
#include "system/posix_io.h"
#include "system/pread_together.h"
#include "system/wide_text_win32.h"

namespace emberly::product {

namespace {

// The first look, before any open: what the path names once links are
// followed. A directory is no file; a device or a pipe shows itself only
// once opened.
Probe LookAt(const std::wstring &path) {
  WIN32_FILE_ATTRIBUTE_DATA about{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &about))
    return Probe::kOpenFailed;
  if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Probe::kNotRegular;
  return Probe::kProductFile;
}

// Whether `path` lies on a network share (a mapped drive or a UNC path),
// where each request waits a round trip.
bool IsRemote(const std::wstring &path) {
  wchar_t volume[MAX_PATH + 1];
  return GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) &&
         GetDriveTypeW(volume) == DRIVE_REMOTE;
}

}  // namespace

Probe ProbeProductFile(const char *path, ProbedFile *file) {
  *file = ProbedFile();
  const std::wstring wide = system::WideOf(path);
  if (const Probe looked = LookAt(wide); looked != Probe::kProductFile) return looked;

  // Shared for every use, so that a file another program holds open (a
  // download, a synchronising tool) is read as on Linux, and stays free
  // for that program to write, rename or delete.
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Probe::kOpenFailed;
  BY_HANDLE_FILE_INFORMATION about{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &about) ||
      (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return Probe::kNotRegular;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return Probe::kOpenFailed;
  }
  system::OwnedFd owned(fd);

  // The signature is read with what the own reader reads first anyway, and
  // from a network share with the whole file, as one request takes it.
  const uint64_t size = uint64_t{about.nFileSizeHigh} << 32 | about.nFileSizeLow;
  const bool remote = IsRemote(wide);
  if (const Probe read = ReadProbeHead(owned.get(), size, remote, file);
      read != Probe::kProductFile)
    return read;

  file->fd = std::move(owned);
  file->size = static_cast<off_t>(size);
  return Probe::kProductFile;
}

}  // namespace emberly::product
