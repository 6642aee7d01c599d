// fault-host: a host that starts and stops the plugin library beside it many
// times in one process, one command per line on standard input:
//   start NAME ADDRESS   StartPlugin(NAME, ADDRESS), then "fault-host: started RC"
//   stop                 StopPlugin(), then "fault-host: stopped RC"
//   quit (or end of input)  unloads the library and exits 0
// It prints "fault-host: ready" once the library is loaded; a library that
// cannot be loaded is reported on one line, exit code 1.
#include "os/Library.h"
#include "os/Path.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace os = TavrinBoard::os;

int main() {
  using StartFn = int (*)(const char*, const char*);
  using StopFn = int (*)();
  const std::string folder = os::DirectoryOf(os::ExecutablePath());
  const std::string path = folder + os::Separator() + os::Library::FileName("Dorrit");
  os::Library library;
  std::string error;
  if (!library.Load(path, &error)) {
    std::printf("fault-host: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  auto start = reinterpret_cast<StartFn>(library.Symbol("StartPlugin"));
  auto stop = reinterpret_cast<StopFn>(library.Symbol("StopPlugin"));
  if (!start || !stop) {
    std::printf("fault-host: %s lacks StartPlugin or StopPlugin\n", path.c_str());
    return 1;
  }
  std::printf("fault-host: ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, name, address;
    words >> command >> name >> address;
    if (command == "start") {
      std::printf("fault-host: started %d\n", start(name.c_str(), address.c_str()));
    } else if (command == "stop") {
      std::printf("fault-host: stopped %d\n", stop());
    } else if (command == "quit") {
      break;
    }
    std::fflush(stdout);
  }
  library.Unload();
  std::printf("fault-host: done\n");
  return 0;
}
