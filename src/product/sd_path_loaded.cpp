// The way to the SD interface, through the module the tool loads the first
// time a file needs it. The module lies beside the binary in a build folder,
// and where the installation puts it relative to the binary's folder
// otherwise.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "product/sd_interface/sd_module.h"
#include "product/sd_path.h"

namespace emberly::product {

namespace {

constexpr char kModule[] = "emberly-hdf4.so";

// The folder of this process's binary, or "" when it cannot be known.
std::string BinaryFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  const std::string binary(path, static_cast<std::size_t>(n));
  return binary.substr(0, binary.find_last_of('/'));
}

// The module's function, or null when the module cannot be loaded. Loaded
// once in each process that needs it; the process keeps it to its end.
sd_interface::SdModuleRead LoadModule() {
  static sd_interface::SdModuleRead read = nullptr;
  static bool tried = false;
  if (tried) return read;
  tried = true;
  const std::string folder = BinaryFolder();
  for (const std::string &path :
       {folder + "/" + kModule, folder + "/" EMBERLY_MODULE_FROM_BINARY "/" + kModule}) {
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    read = reinterpret_cast<sd_interface::SdModuleRead>(dlsym(module, EMBERLY_SD_MODULE_READ));
    if (read != nullptr) break;
  }
  return read;
}

}  // namespace

int ReadFireColumnsThroughLibrary(const char *path, FireColumns *columns) {
  *columns = FireColumns();
  const sd_interface::SdModuleRead read = LoadModule();
  if (read == nullptr) return kLibraryUnavailable;
  sd_interface::SdModuleColumns out{};
  const int result = read(path, &out);
  columns->count = out.count;
  columns->latitude.reset(out.latitude);
  columns->longitude.reset(out.longitude);
  columns->t21.reset(out.t21);
  columns->sample.reset(out.sample);
  columns->confidence.reset(out.confidence);
  columns->power.reset(out.power);
  if (result != kListed) *columns = FireColumns();
  return result;
}

}  // namespace emberly::product
