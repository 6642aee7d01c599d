// A host that breaks the plugin's contract, for the lifecycle tests: it
// starts the plugin and then either unloads the library or ends the process
// without calling StopPlugin.
//
//   careless-host PLUGIN ADDRESS unload   StartPlugin, FreeLibrary/dlclose, return from main
//   careless-host PLUGIN ADDRESS exit     StartPlugin, return from main (library still loaded)
//
// It prints "started" after StartPlugin and "leaving" just before main
// returns; the test checks that the process then ends on its own.
#include "os/Library.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: careless-host PLUGIN ADDRESS unload|exit\n");
    return 2;
  }
  const bool unload = std::strcmp(argv[3], "unload") == 0;
  // Left undestroyed in the exit case, so that nothing unloads the library.
  static TavrinBoard::os::Library* library = new TavrinBoard::os::Library();
  std::string error;
  if (!library->Load(argv[1], &error)) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  using StartFn = int (*)(const char*, const char*);
  auto start = reinterpret_cast<StartFn>(library->Symbol("StartPlugin"));
  if (!start) return 1;
  start("Business_Platform", argv[2]);
  std::printf("started\n");
  std::fflush(stdout);
  // Long enough for the connection thread to be running its attempts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (unload) {
    library->Unload();
    delete library;
    std::printf("unloaded\n");
  }
  std::printf("leaving\n");
  std::fflush(stdout);
  return 0;
}
