// The part of os/CommandLine.h that is the same on every system.
#include "os/CommandLine.h"

namespace TavrinBoard::os {

std::vector<std::string> SystemArguments(int argc, char** argv);

Arguments::Arguments(int argc, char** argv) : texts_(SystemArguments(argc, argv)) {
  for (auto& t : texts_) pointers_.push_back(&t[0]);
  pointers_.push_back(nullptr);
}

}  // namespace TavrinBoard::os
