// Looks at files on Windows, one at a time, each answered at once: the
// attributes the file API keeps with a path's directory entry, links
// followed, with no open.
#include <windows.h>

#include "system/file_looks.h"
#include "system/wide_text_win32.h"

namespace emberly::system {

struct FileLooksRing {};

void FileLooksRingDeleter::operator()(FileLooksRing *ring) const { delete ring; }

void AskFileLook(FileLooks *looks, const char *path, int32_t file) {
  FileLook look;
  look.file = file;
  const std::wstring wide = WideOf(path);
  WIN32_FILE_ATTRIBUTE_DATA about{};
  if (!wide.empty() && GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &about) &&
      (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    look.regular = true;
    look.size = static_cast<int64_t>(uint64_t{about.nFileSizeHigh} << 32 | about.nFileSizeLow);
  }
  looks->answered.push_back(look);
}

int SendFileLooks(FileLooks *) { return -1; }

void TakeFileLooks(FileLooks *looks, std::vector<FileLook> *out) {
  for (const FileLook &look : looks->answered) out->push_back(look);
  looks->answered.clear();
}

void DropFileLooksInChild(FileLooks *) {}

}  // namespace emberly::system
