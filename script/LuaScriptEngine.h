// One Lua 5.3 state per plugin: scripts are run once when loaded (defining
// their globals), re-run when their file is written (checked at the start of
// every call), and global functions are called with typed arguments.
// Not thread-safe: LoadScript, CallLuaFunc and PushGlobal run on one thread.
//
// Argument rules: JSON null arrives as nil (a null member or element leaves
// no entry); "context", "nil" and unknown names in a call's type list take no
// argument and pass nil in their place; an argument of the wrong kind, or a
// missing one, is passed (or set) as nil with a warning. Globals are read and
// written raw, bypassing any metatable a script puts on _G.
//
// Limits: every run of script code (a load, a reload, a call) may take at
// most the time limit and the whole state may hold at most the memory
// budget (build settings DORRIT_SCRIPT_TIME_LIMIT_MS and
// DORRIT_SCRIPT_MEMORY_BYTES; SetLimits changes them). A run past its time,
// or any run once the stop flag is set, is cut: a debug hook raises an error
// in the script (again at every further instruction, so a script that
// catches it cannot go on), and the call fails with its usual lines plus one
// saying why it was cut. An allocation past the budget fails (the script
// sees "not enough memory"). After a run that failed, a full collection gives
// back what the run left; after a call cut at the budget the state is made
// anew instead (its heap goes back to the system whole) and every loaded
// script runs again. The state stays usable: the next call runs as usual,
// except that a function cut at its time limit or budget rests: its calls
// fail at once, with a line saying so, until a script is loaded or reloaded.
// A script cannot lift the limits: debug.sethook changes no hook, native
// modules are not loaded, and every chunk is text only (script/LuaGuards.h). Only Lua code is cut: a library function that blocks (io.read,
// os.execute) is cut when it returns, and code Lua runs with hooks off (the
// finalizers, __gc, and the message handler of the cut's own error) is not
// cut at all.
//
// Script files are read only when they are regular files: a FIFO or a device
// reads as missing, without blocking.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace TavrinBoard {

enum LuaParamType : int {
  PT_UNKNOWN = 0,
  PT_BOOLEAN = 1,  // "bool"
  PT_CHARS = 2,    // "chars"
  PT_STRING = 3,   // "string"
  PT_INTEGER = 4,  // "integer"
  PT_FLOAT = 5,    // "float"
  PT_OBJECT = 6,   // "object"
  PT_CONTEXT = 7,  // "context" (globals only)
  PT_NIL = 8,      // "nil" (globals only)
};

// One typed argument. The kind must match the list entry it stands for:
// bool for "bool", const char* for "chars", std::string for "string",
// int32_t for "integer", float for "float", Parameter for "object",
// Package for "context".
using LuaArg = std::variant<bool, const char*, std::string, int32_t, float, Parameter, Package>;
using LuaArgs = std::vector<LuaArg>;

// What one run of script code may take.
struct LuaLimits {
  std::chrono::milliseconds time;  // per load, reload or call
  size_t memory;                   // bytes the whole Lua state may hold
};
// The build's limits (5 s and 64 MiB unless the build sets others).
LuaLimits DefaultLuaLimits();

class LuaScriptEnginePrivate;

class LuaScriptEngine {
 public:
  // stop (may be null) is read by the running script's hook: once it is set
  // a running script is cut at its next check (every 1000 instructions), and
  // so is every later run. It must outlive the engine.
  explicit LuaScriptEngine(const std::atomic<bool>* stop = nullptr);
  ~LuaScriptEngine();  // stops and joins the monitors, then closes the state
  LuaScriptEngine(const LuaScriptEngine&) = delete;
  LuaScriptEngine& operator=(const LuaScriptEngine&) = delete;

  // Runs the file and watches its directory; false only when it does not exist
  // (or the path cannot be made absolute).
  bool LoadScript(const std::string& path);

  // Calls global function `name` with the arguments of the type list `types`
  // ("object|integer"); returns its boolean result, its text result in `result`.
  bool CallLuaFunc(std::string& result, const char* name, const char* types, const LuaArgs& args);

  // Sets globals from a list "name=type|name=type" and the arguments in order.
  bool PushGlobal(const char* list, const LuaArgs& args);

  // Limits of the runs from now on; the budget applies to allocations from
  // now on (a state above a lowered budget only shrinks). Calling thread.
  void SetLimits(const LuaLimits& limits);
  LuaLimits Limits() const;
  // Bytes the Lua state holds now. Calling thread.
  size_t MemoryInUse() const;

  LuaScriptEnginePrivate* Private() const { return d_.get(); }

 private:
  std::unique_ptr<LuaScriptEnginePrivate> d_;
};

// Type name -> code, case-insensitive; 0 when unknown.
int LuaTypeCode(const std::string& name);
// "a|b||c" -> codes of the non-empty elements; elements of 32 or more
// characters are skipped with a warning.
std::vector<int> ParseTypeList(const char* types);
// "x=integer|y=chars" -> (name, code) pairs; elements without "=" are logged
// and skipped, elements of 64 or more characters are skipped with a warning.
std::vector<std::pair<std::string, int>> ParseName(const char* list);

}  // namespace TavrinBoard
