// What a script cannot switch off: the engine's hook (debug.sethook leaves
// it, on every coroutine), the check's rhythm (a cut comes within a bounded
// number of instructions, whatever the machine's speed), and text-only
// chunks (the script file and every load inside it).
//
// Every loop here is bounded: should a limit not hold, the call runs to its
// end and the test fails instead of waiting for ever.
#include "ScriptFixture.h"

#include <atomic>
#include <ostream>
#include <string>

using namespace TavrinBoard;
using script_test::ScriptFixture;

namespace {

constexpr LogLevel kError = LogLevel::Error;

// With a time limit of 0 the first check cuts. Each pass of the counting
// loops below takes four instructions, and the hook checks every thousand, so
// a cut leaves n below 260; n at the loops' end (10^7) means no cut at all.
constexpr long kMaxCounted = 2000;

const char kCounting[] = R"LUA(
LOOPS = 10000000
function counted() return true, tostring(n) end

function plain()
  n = 0
  for i = 1, LOOPS do n = i end
  return true, "ran to the end"
end

function incoroutine()
  n = 0
  coroutine.wrap(function() for i = 1, LOOPS do n = i end end)()
  return true, "ran to the end"
end

function unhooked()
  n = 0
  debug.sethook()
  for i = 1, LOOPS do n = i end
  return true, "ran to the end"
end

function rehooked()
  n = 0
  debug.sethook(function() end, "", 100000000)
  for i = 1, LOOPS do n = i end
  return true, "ran to the end"
end

function unhookedcoroutine()
  n = 0
  local co = coroutine.create(function() for i = 1, LOOPS do n = i end end)
  debug.sethook(co)
  debug.sethook(co, function() end, "", 100000000)
  coroutine.resume(co)
  return true, "ran to the end"
end

-- Native code could set any hook: the debug library's own opener from the
-- Lua library the process runs with, where there is one to load.
function nativedebug(library)
  n = 0
  local open = package.loadlib(library, "luaopen_debug")
  if open then open().sethook() end
  for i = 1, LOOPS do n = i end
  return true, "ran to the end"
end
)LUA";

class Guards : public ScriptFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Load("counting.lua", kCounting));
    engine->SetLimits({std::chrono::milliseconds(0), engine->Limits().memory});
  }
  // Calls name with the limit in force (false expected), then reads how far
  // it counted with the limit lifted.
  long CountedBy(const char* name, const char* types = "", const LuaArgs& args = {}) {
    std::string result;
    EXPECT_FALSE(engine->CallLuaFunc(result, name, types, args)) << name << ": " << result;
    engine->SetLimits(DefaultLuaLimits());
    const std::string n = Call("counted");
    engine->SetLimits({std::chrono::milliseconds(0), engine->Limits().memory});
    return std::stol(n == "<false>" || n == "nil" ? "-1" : n);
  }
};

class Counting : public Guards, public ::testing::WithParamInterface<const char*> {};

// The cut comes at the first check: a hook that checked every 10^6
// instructions would let n reach a quarter million first.
TEST_P(Counting, IsCutWithinAThousandInstructions) {
  log.Clear();
  const long n = CountedBy(GetParam());
  EXPECT_GE(n, 0);
  EXPECT_LT(n, kMaxCounted) << GetParam() << " counted on past its limit";
  EXPECT_TRUE(log.Has(std::string("Lua function [") + GetParam() + "] cut: it ran longer than its time limit", kError));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Counting,
                         ::testing::Values("plain", "incoroutine", "unhooked", "rehooked",
                                           "unhookedcoroutine"));

TEST_F(Guards, SethookSaysItIsRefused) {
  log.Clear();
  CountedBy("unhooked");
  EXPECT_TRUE(log.Has("debug.sethook refused: the platform's hook stays in place.", LogLevel::Warn));
}

// The stop flag is checked in the same rhythm.
TEST(GuardsStop, TheStopIsSeenWithinAThousandInstructions) {
  dorrit_test::TempDir dir;
  std::atomic<bool> stop{true};
  LuaScriptEngine engine(&stop);
  ASSERT_TRUE(dir.Write("counting.lua", kCounting));
  ASSERT_TRUE(engine.LoadScript(dir.File("counting.lua")));
  std::string result;
  EXPECT_FALSE(engine.CallLuaFunc(result, "unhooked", "", {}));
  // Read n without a call (every call is cut now).
  lua_State* state = engine.Private()->State();
  lua_getglobal(state, "n");
  const lua_Integer n = lua_tointeger(state, -1);
  lua_pop(state, 1);
  EXPECT_LT(n, kMaxCounted);
}

TEST_F(Guards, NativeModulesAreNotLoaded) {
#if defined(_WIN32)
  const std::string library = "lua53.dll";
#else
  const std::string library = "liblua5.3.so.0";
#endif
  log.Clear();
  const long n = CountedBy("nativedebug", "string", {library});
  EXPECT_LT(n, kMaxCounted);
  EXPECT_TRUE(log.Has("Native module refused (package.loadlib [" + library + "])", kError));
  // require finds Lua files only: the preload table and the text searcher.
  engine->SetLimits(DefaultLuaLimits());
  ASSERT_TRUE(Load("probe.lua", "function searchers() return true, tostring(#package.searchers) end"));
  EXPECT_EQ(Call("searchers"), "2");
}

TEST_F(Guards, OsExitDoesNotEndTheHost) {
  engine->SetLimits(DefaultLuaLimits());
  ASSERT_TRUE(Load("exit.lua", "function leave() os.exit(3) end"));
  log.Clear();
  EXPECT_EQ(Call("leave"), "<false>");
  EXPECT_TRUE(log.Has("os.exit refused: a script may not end the host", kError));
}

// ---- text chunks only --------------------------------------------------------

// The dumped chunk sets compiled = true when it runs.
const char kLoads[] = R"LUA(
binary = string.dump(function() compiled = true end)
function dumped() return true, binary end
function wascompiled() return true, tostring(compiled) end

local function outcome(f, message)
  if f then f() end
  return true, tostring(compiled) .. "|" .. tostring(message)
end
function viaload() return outcome(load(binary)) end
function vialoadbinarymode() return outcome(load(binary, "dumped", "b")) end
function viareader()
  local given = false
  return outcome(load(function()
    if given then return nil end
    given = true
    return binary
  end))
end
function vialoadfile(path) return outcome(loadfile(path)) end
function viadofile(path) return outcome(pcall(dofile, path)) end
function viarequire(folder)
  package.path = folder .. "/?.lua"
  return outcome(pcall(require, "compiled"))
end

-- Text still loads through each, with an environment where one is given.
function texts(folder)
  local a = load("return x", "a", "t", {x = 1})()
  local b = load("return 2")()
  local c = loadfile(folder .. "/text.lua")()
  local d = dofile(folder .. "/text.lua")
  package.path = folder .. "/?.lua"
  local e = require("text")
  return true, table.concat({a, b, c, d, e}, ",")
end
)LUA";

class Precompiled : public ScriptFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Load("loads.lua", kLoads));
    binary_ = Call("dumped");
    ASSERT_EQ(binary_.substr(0, 4), "\x1bLua");
    ASSERT_TRUE(dir.Write("compiled.lua", binary_));
  }
  std::string binary_;
};

TEST_F(Precompiled, AScriptFileIsRefusedAndStillCountsAsLoaded) {
  log.Clear();
  EXPECT_TRUE(Load("binary.lua", binary_));
  EXPECT_TRUE(log.Has("Precompiled chunk refused (script file [@", kError));
  EXPECT_TRUE(log.Has("LoadScript() failed: ", kError));
  EXPECT_EQ(Call("wascompiled"), "nil");
  // After a first line starting with '#', as the file loader takes it.
  log.Clear();
  EXPECT_TRUE(Load("hashbang.lua", "#!/usr/bin/lua\n" + binary_));
  EXPECT_TRUE(log.Has("Precompiled chunk refused", kError));
  EXPECT_EQ(Call("wascompiled"), "nil");
}

struct LoadCase {
  const char* function;
  const char* how;  // as the log line names it
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.function; }

class PrecompiledLoads : public Precompiled, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(PrecompiledLoads, AreRefusedAndNeverRun) {
  const LoadCase& c = GetParam();
  const std::string compiled = dir.File("compiled.lua");
  log.Clear();
  std::string result;
  if (std::string(c.function) == "viarequire") {
    EXPECT_TRUE(engine->CallLuaFunc(result, c.function, "string", {dir.Path()}));
  } else {
    EXPECT_TRUE(engine->CallLuaFunc(result, c.function, "string", {compiled}));
  }
  EXPECT_EQ(result.substr(0, 4), "nil|") << result;
  EXPECT_NE(result.find("attempt to load a binary chunk"), std::string::npos) << result;
  EXPECT_TRUE(log.Has(std::string("Precompiled chunk refused (") + c.how, kError));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PrecompiledLoads,
    ::testing::Values(LoadCase{"viaload", "load [(string)]"}, LoadCase{"vialoadbinarymode", "load [dumped]"},
                      LoadCase{"viareader", "load [=(load)]"}, LoadCase{"vialoadfile", "loadfile ["},
                      LoadCase{"viadofile", "dofile ["}, LoadCase{"viarequire", "require ["}));

TEST_F(Precompiled, TextStillLoadsEveryWay) {
  ASSERT_TRUE(dir.Write("text.lua", "return 3"));
  std::string result;
  EXPECT_TRUE(engine->CallLuaFunc(result, "texts", "string", {dir.Path()}));
  EXPECT_EQ(result, "1,2,3,3,3");
}

}  // namespace
