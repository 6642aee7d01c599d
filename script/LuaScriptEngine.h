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
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"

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

class LuaScriptEnginePrivate;

class LuaScriptEngine {
 public:
  LuaScriptEngine();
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
