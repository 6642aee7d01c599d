// Win32 arguments from the wide command line, made UTF-8.
#include "os/CommandLine.h"

#include "os/Path.h"

#include <windows.h>
#include <shellapi.h>

namespace TavrinBoard::os {

std::vector<std::string> SystemArguments(int argc, char** argv) {
  std::vector<std::string> out;
  int n = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) out.push_back(ToNarrow(wide[i]));
    ::LocalFree(wide);
    if (n == argc) return out;  // else main saw another line: keep its texts
    out.clear();
  }
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

}  // namespace TavrinBoard::os
