#include "os/Library.h"

#include <dlfcn.h>

namespace TavrinBoard::os {

Library::~Library() { Unload(); }

bool Library::Load(const std::string& path, std::string* error) {
  Unload();
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* reason = dlerror();
    if (error) *error = reason ? reason : "dlopen failed";
    return false;
  }
  return true;
}

void* Library::Symbol(const char* name, std::string* error) const {
  if (!handle_) {
    if (error) *error = "library not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) {
    const char* reason = dlerror();
    if (error) *error = reason ? reason : std::string("no symbol ") + name;
  }
  return address;
}

void Library::Unload() {
  if (handle_) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

std::string Library::FileName(const std::string& name) { return "lib" + name + ".so"; }

}  // namespace TavrinBoard::os
