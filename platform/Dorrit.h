// The entry points of the plugin library, as a host sees them. Both are plain
// C functions with the default calling convention, exported undecorated
// (Dorrit.def on Windows, Dorrit.map elsewhere), and both return 0 always.
#pragma once

#include "os/Export.h"

#define DORRIT_EXPORT DORRIT_DEF_EXPORT

extern "C" {

// Creates, initialises and starts the one plugin object of the process:
// `name` is its name on the bus, `address` the router's channel address.
// A second call while a plugin runs changes nothing.
DORRIT_EXPORT int StartPlugin(const char* name, const char* address);

// Stops and releases the plugin object; nothing when there is none.
DORRIT_EXPORT int StopPlugin();

}  // extern "C"

// Types of the entry points, for hosts that look them up by name.
using StartPluginFn = int (*)(const char* name, const char* address);
using StopPluginFn = int (*)();
