// Shared fixture of the script suites: a temporary folder, a log capture and
// an engine, plus a Lua helper that describes the values a function receives.
#pragma once

#include "script/LuaScriptEngine.h"
#include "script/LuaScriptEnginePrivate.h"
#include "support/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>
#include <string>

namespace script_test {

// describe(...) returns true and "<count>:<v1>;<v2>..." where each value is
// written with its Lua type: i:3 (integer), f:2.5 (float), s:x, b:true, nil,
// and tables as {key=value,...} with sorted keys, integer keys as [0].
inline const char* kDescribeLua = R"LUA(
local function d(v)
  local t = type(v)
  if t == "table" then
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b)
      if type(a) == type(b) then return a < b end
      return type(a) == "number"
    end)
    local parts = {}
    for _, k in ipairs(keys) do
      local ks = type(k) == "number" and ("[" .. tostring(k) .. "]") or k
      parts[#parts + 1] = ks .. "=" .. d(v[k])
    end
    return "{" .. table.concat(parts, ",") .. "}"
  elseif t == "number" then
    return (math.type(v) == "integer" and "i:" or "f:") .. tostring(v)
  elseif t == "string" then
    return "s:" .. v
  elseif t == "boolean" then
    return "b:" .. tostring(v)
  end
  return t
end
describe_value = d
function describe(...)
  local n = select("#", ...)
  local out = {}
  for i = 1, n do out[i] = d((select(i, ...))) end
  return true, n .. ":" .. table.concat(out, ";")
end
)LUA";

using dorrit_test::ParseJson;

class ScriptFixture : public ::testing::Test {
 protected:
  ScriptFixture() : engine(std::make_unique<TavrinBoard::LuaScriptEngine>()) {}

  TavrinBoard::LuaScriptEnginePrivate* Private() const { return engine->Private(); }
  int StackTop() const { return lua_gettop(Private()->State()); }

  // Writes name into the folder and loads it; true when LoadScript did.
  bool Load(const std::string& name, const std::string& content) {
    EXPECT_TRUE(dir.Write(name, content));
    return engine->LoadScript(dir.File(name));
  }

  // Calls name with no arguments; the text result, or "<false>" when the
  // call returned false.
  std::string Call(const char* name) {
    std::string result;
    return engine->CallLuaFunc(result, name, "", {}) ? result : "<false>";
  }

  // Calls name until it returns true with expected (every change on disk
  // may arrive in several notifications, so a reload can see a partly
  // written file first), within a generous bound.
  bool CallUntil(const char* name, const std::string& expected) {
    return dorrit_test::WaitUntil([&] { return Call(name) == expected; },
                                  std::chrono::seconds(30));
  }

  dorrit_test::TempDir dir;
  dorrit_test::LogCapture log;
  std::unique_ptr<TavrinBoard::LuaScriptEngine> engine;
};

}  // namespace script_test
