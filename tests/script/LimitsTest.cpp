// The limits of a script run: a run past its time, or one still going when
// the stop flag is set, is cut and fails; an allocation past the memory
// budget fails the call and a collection gives the memory back; in every case
// the state serves the next call, and a function cut at its limit rests
// (fails at once) until its script changes. Script files that are not
// regular files read as missing.
#include "ScriptFixture.h"

#include <atomic>
#include <chrono>
#include <future>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TavrinBoard;
using script_test::ParseJson;
using script_test::ScriptFixture;

namespace {

constexpr LogLevel kError = LogLevel::Error;
const auto kBound = std::chrono::seconds(60);

const char kScripts[] = R"LUA(
function good() return true, "fine" end

function spin() while true do end end

-- Catches every error and goes on: the cut must still end it.
function sly()
  while true do
    pcall(function() while true do end end)
  end
end

-- The loop in a coroutine, resumed for ever.
function looper()
  local co = coroutine.wrap(function() while true do coroutine.yield() end end)
  while true do pcall(co) end
end

-- Library calls in the loop, and errors it handles itself.
function busy()
  local s = ""
  while true do
    s = (s .. "x"):sub(1, 100)
    local ok = pcall(error, s)
    table.sort({3, 1, 2}, function(a, b) return a < b end)
  end
end

-- Grows a local table until the budget stops it.
function hog()
  local t = {}
  local i = 0
  while true do
    i = i + 1
    t[i] = string.rep("x", 1000) .. i
  end
end

function hogfirst() return hog() end

-- Counts its calls, then loops.
function tally()
  calls = (calls or 0) + 1
  while true do end
end
function callcount() return true, tostring(calls) end

-- Loops, catching every error, until the file at path exists.
function slyuntil(path)
  while true do
    pcall(function() for i = 1, 100000 do end end)
    local f = io.open(path, "r")
    if f then
      f:close()
      return true, "escaped"
    end
  end
end

-- Catches the memory error and returns as if all went well.
function hogquiet()
  pcall(hog)
  return true, "survived"
end
)LUA";

class Limits : public ScriptFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Load("limits.lua", kScripts)); }
  void SetTime(std::chrono::milliseconds time) {
    engine->SetLimits({time, engine->Limits().memory});
  }
  void SetMemory(size_t bytes) { engine->SetLimits({engine->Limits().time, bytes}); }
};

TEST(LimitsDefaults, AreTheBuildSettings) {
  LuaScriptEngine engine;
  EXPECT_EQ(engine.Limits().time.count(), DefaultLuaLimits().time.count());
  EXPECT_EQ(engine.Limits().memory, DefaultLuaLimits().memory);
  EXPECT_GT(engine.MemoryInUse(), 0u);
  EXPECT_LT(engine.MemoryInUse(), engine.Limits().memory);
}

class Looping : public Limits, public ::testing::WithParamInterface<const char*> {};

TEST_P(Looping, IsCutAtItsTimeLimitAndTheNextCallRuns) {
  const char* name = GetParam();
  SetTime(std::chrono::milliseconds(100));
  log.Clear();
  EXPECT_EQ(Call(name), "<false>");
  EXPECT_TRUE(log.Has(std::string("Lua function [") + name +
                          "] cut: it ran longer than its time limit of 100 ms.",
                      kError));
  EXPECT_TRUE(log.Has(std::string("Call Lua function [") + name + "] return: False|"));
  EXPECT_EQ(StackTop(), 0);
  // The state serves the next call; the cut function rests.
  EXPECT_EQ(Call("good"), "fine");
  EXPECT_EQ(Call(name), "<false>");
  EXPECT_EQ(log.Count("] cut: it ran longer than its time limit"), 1);
  EXPECT_EQ(Call("good"), "fine");
}

INSTANTIATE_TEST_SUITE_P(Scripts, Looping, ::testing::Values("spin", "sly", "looper", "busy"));

TEST_F(Limits, APlainLoopFailsAsAScriptErrorDoes) {
  SetTime(std::chrono::milliseconds(50));
  log.Clear();
  EXPECT_EQ(Call("spin"), "<false>");
  EXPECT_TRUE(log.Has("Calling script exception: ", kError));
  EXPECT_TRUE(log.Has("script cut: time limit reached", kError));
}

TEST_F(Limits, ALoopingScriptFileIsCutAndStillCountsAsLoaded) {
  SetTime(std::chrono::milliseconds(100));
  log.Clear();
  EXPECT_TRUE(Load("endless.lua", "before = true\nwhile true do end\n"));
  EXPECT_TRUE(log.Has("LoadScript() failed: ", kError));
  EXPECT_TRUE(log.Has("] cut: it ran longer than its time limit of 100 ms.", kError));
  EXPECT_TRUE(Load("probe.lua", "function probe() return true, tostring(before) end"));
  EXPECT_EQ(Call("probe"), "true");
}

// With a time limit far beyond the test's bounds only the stop flag can end
// the call. Should it not, the test writes the file the script looks for, so
// the call ends and the test fails instead of waiting for ever.
TEST(LimitsStop, TheStopFlagCutsARunningCallAndEveryLaterOne) {
  dorrit_test::TempDir dir;
  dorrit_test::LogCapture log;
  std::atomic<bool> stop{false};
  LuaScriptEngine engine(&stop);
  engine.SetLimits({std::chrono::hours(10), engine.Limits().memory});
  ASSERT_TRUE(dir.Write("s.lua", kScripts));
  ASSERT_TRUE(engine.LoadScript(dir.File("s.lua")));
  const std::string escape = dir.File("escape");
  auto slyUntilEscape = [&] {
    std::string result;
    return engine.CallLuaFunc(result, "slyuntil", "chars", {escape.c_str()});
  };
  // Waits for a call within the bound; past it opens the way out first.
  auto ends = [&](std::future<bool>& call) {
    if (call.wait_for(kBound) == std::future_status::ready) return true;
    dir.Write("escape", "");
    call.wait();
    return false;
  };

  std::future<bool> call;
  struct Hatch {  // destroyed before the future: no wait for ever
    dorrit_test::TempDir& dir;
    ~Hatch() { dir.Write("escape", ""); }
  } hatch{dir};
  call = std::async(std::launch::async, slyUntilEscape);
  // The argument's line comes just before the script starts.
  ASSERT_TRUE(log.WaitFor("PT_CHARS 2"));
  stop.store(true);
  ASSERT_TRUE(ends(call)) << "the stop did not cut the running call";
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(log.Has("Lua function [slyuntil] cut: the plugin is stopping.", kError));

  // A run that starts after the stop is cut as well.
  call = std::async(std::launch::async, slyUntilEscape);
  ASSERT_TRUE(ends(call)) << "a call after the stop ran on";
  EXPECT_FALSE(call.get());
  EXPECT_EQ(log.Count("cut: the plugin is stopping.", kError), 2);
  // The stop is no fault of the function: it does not rest.
  EXPECT_FALSE(engine.Private()->Resting("slyuntil"));
}

TEST_F(Limits, PastTheMemoryBudgetTheCallFailsAndTheMemoryComesBack) {
  SetMemory(4u << 20);
  // A first failing call settles what a collection keeps (the interned
  // texts of the error path).
  ASSERT_EQ(Call("hogfirst"), "<false>");
  const size_t start = engine->MemoryInUse();
  log.Clear();
  EXPECT_EQ(Call("hog"), "<false>");
  EXPECT_TRUE(log.Has("Calling script exception: not enough memory", kError));
  EXPECT_TRUE(log.Has("Lua function [hog] cut: the Lua state reached its memory budget of 4194304 bytes.", kError));
  EXPECT_TRUE(log.Has("Lua state made anew after a cut at its memory budget", LogLevel::Warn));
  EXPECT_LE(engine->MemoryInUse(), start + 16 * 1024);
  EXPECT_LT(engine->MemoryInUse(), 1u << 20);  // far below the budget it reached
  EXPECT_EQ(Call("good"), "fine");
  // It rests: the next call fails at once, without filling the budget again.
  log.Clear();
  EXPECT_EQ(Call("hog"), "<false>");
  EXPECT_TRUE(log.Has("Lua function [hog] rests: it was cut at its limit and waits for its script "
                      "to change.", kError));
  EXPECT_FALSE(log.Has("not enough memory"));
}

// A function cut at its time limit fails at once at its later calls (it does
// not run: its count of calls stays) until its script file is written again.
TEST_F(Limits, ACutFunctionRestsUntilItsScriptChanges) {
  SetTime(std::chrono::milliseconds(100));
  log.Clear();
  EXPECT_EQ(Call("tally"), "<false>");
  EXPECT_TRUE(log.Has("Lua function [tally] rests from now on: its calls fail at once until its "
                      "script changes.", kError));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("tally"), "<false>");
  EXPECT_EQ(log.Count("Lua function [tally] rests: it was cut at its limit and waits for its script "
                      "to change.", kError), 3);
  EXPECT_EQ(log.Count("Call Lua function [tally] return: False|"), 4);
  EXPECT_EQ(log.Count("cut: it ran longer than its time limit"), 1);
  EXPECT_EQ(Call("callcount"), "1");
  EXPECT_EQ(Call("good"), "fine");  // the others run as usual

  // The script written again: the function runs again (its new version).
  std::string fixed = kScripts;
  fixed += "\nfunction tally() calls = calls + 1 return true, 'mended' end\n";
  ASSERT_TRUE(dir.Write("limits.lua", fixed));
  EXPECT_TRUE(CallUntil("tally", "mended"));
  EXPECT_FALSE(Private()->Resting("tally"));
}

// A script that catches the memory error itself decides what happens next:
// the budget held, and its call is a call like any other.
TEST_F(Limits, AScriptThatCatchesTheMemoryErrorGoesOn) {
  SetMemory(4u << 20);
  log.Clear();
  EXPECT_EQ(Call("hogquiet"), "survived");
  EXPECT_FALSE(log.Has("cut:"));
  EXPECT_LE(engine->MemoryInUse(), 4u << 20);
}

// Arguments and globals that do not fit the budget fail the call or leave
// the global unset; nothing ends up in the panic handler.
TEST_F(Limits, ArgumentsPastTheBudgetFailCleanly) {
  SetMemory(engine->MemoryInUse() + 64 * 1024);
  Json::Value big(Json::objectValue);
  for (int i = 0; i < 2000; ++i) big["k" + std::to_string(i)] = std::string(100, 'v');
  log.Clear();
  std::string result = "untouched";
  EXPECT_FALSE(engine->CallLuaFunc(result, "good", "object", {Parameter(big)}));
  EXPECT_EQ(result, "untouched");
  EXPECT_TRUE(log.Has("Calling script exception: not enough memory", kError));

  Package context;
  context.Root()["Parameter"] = big;
  EXPECT_TRUE(engine->PushGlobal("context=context", {context}));
  EXPECT_TRUE(log.Has("Setting script globals failed: not enough memory", kError));
  EXPECT_EQ(StackTop(), 0);

  SetMemory(DefaultLuaLimits().memory);
  EXPECT_EQ(Call("good"), "fine");
  EXPECT_FALSE(engine->CallLuaFunc(result, "good", "object", {Parameter(big)}) == false);
}

TEST_F(Limits, AScriptFileLargerThanTheBudgetIsNotRead) {
  SetMemory(engine->MemoryInUse() + 64 * 1024);
  log.Clear();
  EXPECT_TRUE(Load("huge.lua", "x = '" + std::string(200 * 1024, 'a') + "'"));
  EXPECT_TRUE(log.Has("is larger than the memory budget", kError));
  EXPECT_EQ(Call("good"), "fine");
}

// ---- script files that are not regular files -------------------------------

TEST_F(Limits, ADeviceReadsAsMissing) {
#if defined(_WIN32)
  const std::string device = dir.File("NUL");
#else
  const std::string device = "/dev/zero";  // would be read without end
#endif
  log.Clear();
  EXPECT_FALSE(engine->LoadScript(device));
  EXPECT_TRUE(log.Has("Script file [" + device + "] not exists.", kError));
}

#if !defined(_WIN32)
TEST_F(Limits, AFifoReadsAsMissingWithoutBlocking) {
  const std::string fifo = dir.File("Script_Fifo.lua");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  log.Clear();
  auto load = std::async(std::launch::async, [&] { return engine->LoadScript(fifo); });
  if (load.wait_for(kBound) != std::future_status::ready) {
    // Release the blocked open so the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    load.wait();
    FAIL() << "loading a FIFO blocked";
  }
  EXPECT_FALSE(load.get());
  EXPECT_TRUE(log.Has("Script file [" + fifo + "] not exists.", kError));
  EXPECT_EQ(Call("good"), "fine");
}
#endif

// The file loader's forms: a byte order mark and a first line starting with
// '#' are skipped, and line numbers still count that line.
TEST_F(Limits, ByteOrderMarkAndFirstCommentLineAreSkipped) {
  log.Clear();
  EXPECT_TRUE(Load("bom.lua", "\xEF\xBB\xBF#!/usr/bin/lua\nfunction bom() return true, 'bom' end\nerror('line three')\n"));
  EXPECT_TRUE(log.Has("bom.lua:3: line three", kError));
  EXPECT_EQ(Call("bom"), "bom");
}

}  // namespace
