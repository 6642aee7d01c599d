// dorrit-bus: the command-line client of the bus. It connects through
// dorrit-router like any plugin (registration frame first) and talks to the
// platform by hand: queries, events, state reports, a monitor of all
// traffic, recordings and scenario files. See BusCli.h.
#include "BusCli.h"
#include "os/CommandLine.h"
#include "tools/common/ToolCli.h"

#include <iostream>

int main(int argc, char** argv) {
  return dorrit_tools::GuardedMain("dorrit-bus", [&] {
    // UTF-8 texts on every target: a file in any folder on Windows.
    TavrinBoard::os::Arguments arguments(argc, argv);
    dorrit_bus::Invocation invocation;
    std::string error;
    const int parsed = dorrit_bus::ParseCommandLine(arguments.Count(), arguments.Values(),
                                                    &invocation, std::cout, &error);
    if (parsed >= 0) {
      if (parsed != 0) std::cerr << "dorrit-bus: " << error << std::endl;
      return parsed;
    }
    return dorrit_bus::RunCommand(invocation, std::cout, std::cerr);
  });
}
