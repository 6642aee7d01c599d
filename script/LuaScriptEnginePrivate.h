// The engine behind LuaScriptEngine: one Lua state, the watched directories.
//
// Conversions and argument rules (the facade's callers rely on these):
// - JSON to Lua: objects become tables keyed by member name, arrays tables
//   keyed 0..n-1, numbers integers when they fit an unsigned and then a signed
//   32-bit integer (integral reals included), floats otherwise. JSON null
//   becomes nil: a null member or element leaves no entry, a null argument
//   or global is nil.
// - Call type lists: entries "context", "nil" and unknown names log
//   "Unknown parameter type.", take no argument and pass nil in their
//   position, so the function's parameters stay aligned with the list.
// - An argument whose kind does not match its entry, or a missing argument,
//   is logged as a warning and passed (or set) as nil; arguments beyond the
//   list are ignored with a warning. A null "chars" pointer passes nil.
// - Globals are read and written raw (no metamethods of the global table
//   run), so a script's metatable on _G cannot raise an error outside a
//   protected call.
#pragma once

#include "script/LuaScriptEngine.h"
#include "script/ScriptMonitor.h"

#include <lua.hpp>

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TavrinBoard {

class LuaScriptEnginePrivate {
 public:
  LuaScriptEnginePrivate();
  // Stops and joins every monitor (directory order), then closes the state.
  ~LuaScriptEnginePrivate();
  LuaScriptEnginePrivate(const LuaScriptEnginePrivate&) = delete;
  LuaScriptEnginePrivate& operator=(const LuaScriptEnginePrivate&) = delete;

  bool LoadScript(const std::string& path);
  bool CallLuaFunc(std::string& result, const char* name, const char* types, const LuaArgs& args);
  bool PushGlobal(const char* list, const LuaArgs& args);

  // Pushes one value per code onto the stack (see the rules above) and
  // returns how many were pushed: always codes.size().
  int PushParameter(const std::vector<int>& codes, const LuaArgs& args);

  // Runs again every loaded script whose file was written since the last
  // call. Calling thread only.
  void ReloadChangedScripts();

  lua_State* State() const { return state; }
  // Number of watched directories (one monitor each).
  size_t MonitorCount() const;

 private:
  // Pushes args[next] as code names it (1 to 7) and advances next; nil with a
  // warning when it is missing or of another kind.
  void PushArgument(int code, const LuaArgs& args, size_t& next);

  lua_State* state = nullptr;
  std::map<std::string, std::unique_ptr<StatusInfo>> monitors;  // key: MarkKey(directory)
  mutable std::mutex lock;                                      // guards monitors only
};

// Pushes the Lua form of a JSON value (one stack slot must be free).
void PushJsonValue(lua_State* state, const Json::Value& value);

}  // namespace TavrinBoard
