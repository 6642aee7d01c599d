// POSIX arguments: main's texts are already the bytes the caller passed.
#include "os/CommandLine.h"

namespace TavrinBoard::os {

std::vector<std::string> SystemArguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
  return out;
}

}  // namespace TavrinBoard::os
