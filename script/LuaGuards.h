// The parts of the standard libraries a script could use to escape the
// engine's limits, replaced once the libraries are open and before any
// script runs:
// - debug.sethook changes no hook (the engine's count hook on every
//   coroutine stays): it logs that it was refused and does nothing;
// - load, loadfile, dofile and require read text chunks only: a
//   precompiled chunk (which Lua does not check, so a malformed one can
//   crash the process) fails as a load error does, with a log line;
// - native modules (package.loadlib, the C searchers of require) are not
//   loaded: native code could set any hook, or none;
// - os.exit raises an error instead of ending the host.
// Everything else of the libraries stays as it is. The replacements keep no
// reference to the functions they replace, so debug.getupvalue and the
// registry cannot reach the originals.
#pragma once

#include <lua.hpp>

namespace TavrinBoard {

// Installs the replacements into the open libraries of state. Runs inside a
// protected run (it allocates); raises a Lua error when memory runs out.
void InstallLuaGuards(lua_State* state);

// Loads a text chunk as luaL_loadbufferx does; a precompiled one is refused
// with a log line naming chunkName. The status of the load.
int LoadTextChunk(lua_State* state, const char* data, size_t size, const char* chunkName);

}  // namespace TavrinBoard
