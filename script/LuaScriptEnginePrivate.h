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
// - Every use of the state that may allocate or run script code runs in
//   protected mode (Run), so neither a script error nor a failed allocation
//   nor a finalizer's error reaches the panic handler. The C++ frames inside
//   a protected run hold no objects with destructors while they call Lua
//   (an error unwinds them with a long jump) and let no exception out.
#pragma once

#include "os/Memory.h"
#include "script/LuaScriptEngine.h"
#include "script/ScriptMonitor.h"

#include <lua.hpp>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TavrinBoard {

class LuaScriptEnginePrivate {
 public:
  explicit LuaScriptEnginePrivate(const std::atomic<bool>* stop = nullptr);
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

  // Sets the globals of pairs from args (inside a protected run).
  void SetGlobals(const std::vector<std::pair<std::string, int>>& pairs, const LuaArgs& args);

  // Runs again every loaded script whose file was written since the last
  // call. Calling thread only.
  void ReloadChangedScripts();

  void SetLimits(const LuaLimits& limits) { limits_ = limits; }
  const LuaLimits& Limits() const { return limits_; }
  size_t MemoryInUse() const { return used_; }
  // True when name was cut at its limit and no script was loaded since.
  bool Resting(const std::string& name) const { return resting_.count(name) != 0; }

  lua_State* State() const { return state; }
  // Number of watched directories (one monitor each).
  size_t MonitorCount() const;

 private:
  // Why the running script was cut, if it was.
  enum class Cut { kNone, kTime, kStop };

  // Runs body(state) in protected mode with the context as its one light
  // userdata argument, within the time limit; leaves `results` values (or
  // the error value, when the status is not LUA_OK) on the stack.
  int Run(lua_CFunction body, void* context, int results);
  // Logs why the last run was cut (subject: "Lua function [f]" or "Script
  // file [p]"); true when it was cut or ran out of memory.
  bool ReportCut(const char* subject, const std::string& name, int status) const;
  // A full collection after a failed run (itself bounded like a run).
  void CollectGarbage();
  // A fresh heap and state with the libraries open; the state stays null
  // when it cannot be made.
  void OpenState();
  // Closes the state and releases its heap.
  void CloseState();
  // After a call cut at the memory budget: the state closed (its heap goes
  // back to the system whole), a new one made, and every loaded script run
  // again in its load order. Globals the scripts made at run time are lost.
  void RebuildState();

  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize);
  static void Hook(lua_State* state, lua_Debug* debug);

  // Pushes args[next] as code names it (1 to 7) and advances next; nil with a
  // warning when it is missing or of another kind.
  void PushArgument(int code, const LuaArgs& args, size_t& next);

  // The state's blocks (made before the state, released after it).
  std::unique_ptr<os::PrivateHeap> heap_;
  lua_State* state = nullptr;
  std::map<std::string, std::unique_ptr<StatusInfo>> monitors;  // key: MarkKey(directory)
  mutable std::mutex lock;                                      // guards monitors only

  // Run limits; touched only on the calling thread (the hook and the
  // allocator run there too).
  const std::atomic<bool>* stop_ = nullptr;
  LuaLimits limits_;
  size_t used_ = 0;  // bytes the state holds
  std::chrono::steady_clock::time_point deadline_;
  Cut cut_ = Cut::kNone;
  // Functions cut at their time limit or memory budget: their calls fail at
  // once until a script is loaded (or reloaded) again.
  std::set<std::string> resting_;
  // Full paths of the scripts loaded, in their first load's order.
  std::vector<std::string> loaded_;
};

// Pushes the Lua form of a JSON value (one stack slot must be free).
void PushJsonValue(lua_State* state, const Json::Value& value);

}  // namespace TavrinBoard
