// emberly on Windows: the wide command line, its wildcards expanded by the C
// runtime's start-up as a shell expands them elsewhere, handed on as UTF-8.
#include <string>
#include <vector>

#include "command_line.h"
#include "system/wide_text_win32.h"

// Read by the start-up of mingw-w64's C runtime: expand wildcards in the
// arguments. A pattern that matches nothing stays as typed.
extern "C" int _dowildcard;
int _dowildcard = -1;

int wmain(int argc, wchar_t **wide_argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(emberly::system::Utf8Of(wide_argv[i]));
  std::vector<char *> argv;
  for (std::string &a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return emberly::RunEmberly(argc, argv.data());
}
