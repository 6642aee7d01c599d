/*
 * Wraps dlopen, dlsym and dlclose in an object that owns one handle, and lets the module
 * containing this code hold a reference to itself. Symbol needs a successful Load first. Another
 * Load or the destructor drops the handle, after which addresses from Symbol must no longer be
 * used.
 */
#include "os/Library.h"

#include <dlfcn.h>

namespace TavrinBoard::os {

Library::~Library() { Unload(); }

bool Library::Load(const std::string& path, std::string* error) {
  // The old library goes first, so a failed Load leaves nothing loaded.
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
  // Clears any older message, so that the one read below belongs to this dlsym.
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

namespace {
void* g_ownModule = nullptr;
}  // namespace

bool HoldOwnModule() {
  if (g_ownModule) return true;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HoldOwnModule), &info) || !info.dli_fname) return false;
  // RTLD_NOLOAD loads nothing: it returns a handle to the module already in memory and raises its
  // reference count, which keeps it mapped until ReleaseOwnModule.
  g_ownModule = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  return g_ownModule != nullptr;
}

void ReleaseOwnModule() {
  if (!g_ownModule) return;
  dlclose(g_ownModule);
  g_ownModule = nullptr;
}

bool ProcessExiting() { return false; }

}  // namespace TavrinBoard::os
