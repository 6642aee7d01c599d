// Debugger output on POSIX: standard error, only when DORRIT_DEBUG_OUTPUT=1.
#include "os/DebugOutput.h"

#include "os/Path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TavrinBoard::os {

void DebugOutput(const std::wstring& text) {
  const char* on = std::getenv("DORRIT_DEBUG_OUTPUT");
  if (!on || std::strcmp(on, "1") != 0) return;
  std::string narrow = ToNarrow(text);
  std::fwrite(narrow.data(), 1, narrow.size(), stderr);
}

}  // namespace TavrinBoard::os
