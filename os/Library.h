// Loading a dynamic library and looking up its exported functions.
#pragma once

#include <string>

namespace TavrinBoard::os {

// One loaded dynamic library. Not copyable; the library stays loaded until
// Unload() or destruction. One thread at a time per object.
class Library {
 public:
  Library() = default;
  ~Library();  // Unload()
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library at path (LoadLibraryExW on Windows, searching the
  // library's own folder first for its dependencies when path names a
  // folder; dlopen with RTLD_NOW elsewhere). A path without a folder is
  // searched by the system's rules. Unloads a library loaded before. On
  // failure returns false, stays unloaded and sets *error (when given) to the
  // system's reason. Blocks while the system runs the library's initialisers.
  bool Load(const std::string& path, std::string* error = nullptr);

  // Address of the exported symbol name (GetProcAddress / dlsym), or null when
  // the library is not loaded or has no such export; *error (when given)
  // receives the reason. Does not block.
  void* Symbol(const char* name, std::string* error = nullptr) const;

  // Unloads the library (FreeLibrary / dlclose); nothing when not loaded.
  // Blocks while the system runs the library's finalisers. Every thread of
  // the library must have ended before.
  void Unload();

  bool Loaded() const { return handle_ != nullptr; }

  // Platform file name of a library called name: "name.dll" on Windows,
  // "libname.so" elsewhere.
  static std::string FileName(const std::string& name);

 private:
  void* handle_ = nullptr;
};

// A reference to the library that holds the calling code, so that a host
// unloading it while its threads still run leaves it mapped. One at a time:
// HoldOwnModule while one is held does nothing and returns true.
//
// HoldOwnModule takes the reference (GetModuleHandleExW from the address of
// this code on Windows; dladdr and dlopen with RTLD_NOLOAD elsewhere) and
// returns true, or returns false when it cannot, holding nothing.
// ReleaseOwnModule gives it back (FreeLibrary / dlclose); nothing when none
// is held. The caller's own module must stay loaded by another reference
// (the host's) while ReleaseOwnModule runs, since the code returns into it.
// Neither blocks beyond the system's loader lock. One thread at a time.
bool HoldOwnModule();
void ReleaseOwnModule();

// True once the process has begun to end (ExitProcess on Windows, where the
// other threads are already gone and waiting for them would hang for ever:
// RtlDllShutdownInProgress). Always false elsewhere: at exit the other
// threads still run there and can be joined. Any thread; does not block.
bool ProcessExiting();

}  // namespace TavrinBoard::os
