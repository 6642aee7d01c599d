// The program's command line as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

namespace TavrinBoard::os {

// The arguments main received, program name first, each as UTF-8: on
// Windows read again from the wide command line (GetCommandLineW,
// CommandLineToArgvW), since main's narrow texts lose every letter outside
// the ANSI code page; elsewhere argv as it is. When the wide line cannot be
// read, argv is used. Values() stays valid while the object lives and is
// null-terminated, for parsers that take argc/argv. Main thread, at start.
class Arguments {
 public:
  Arguments(int argc, char** argv);
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  int Count() const { return static_cast<int>(texts_.size()); }
  char** Values() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace TavrinBoard::os
