// The limits of a script run: a run past its time, or one still going when
// the stop flag is set, is cut and fails; an allocation past the memory
// budget fails the call and a collection gives the memory back; in every case
// the next call runs as usual. Script files that are not regular files read
// as missing.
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
  // The state serves the next call, with the limit still in force.
  EXPECT_EQ(Call("good"), "fine");
  EXPECT_EQ(Call(name), "<false>");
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
// the call.
TEST(LimitsStop, TheStopFlagCutsARunningCallAndEveryLaterOne) {
  dorrit_test::TempDir dir;
  dorrit_test::LogCapture log;
  std::atomic<bool> stop{false};
  LuaScriptEngine engine(&stop);
  engine.SetLimits({std::chrono::hours(10), engine.Limits().memory});
  ASSERT_TRUE(dir.Write("s.lua", kScripts));
  ASSERT_TRUE(engine.LoadScript(dir.File("s.lua")));

  auto call = std::async(std::launch::async, [&] {
    std::string result;
    return engine.CallLuaFunc(result, "sly", "integer", {int32_t{1}});
  });
  // The argument's line comes just before the script starts.
  ASSERT_TRUE(log.WaitFor("PT_INTEGER 4"));
  stop.store(true);
  ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(log.Has("Lua function [sly] cut: the plugin is stopping.", kError));

  // A run that starts after the stop is cut as well.
  std::string result;
  auto later = std::async(std::launch::async, [&] { return engine.CallLuaFunc(result, "spin", "", {}); });
  ASSERT_EQ(later.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(later.get());
  EXPECT_EQ(log.Count("cut: the plugin is stopping.", kError), 2);
}

TEST_F(Limits, PastTheMemoryBudgetTheCallFailsAndTheMemoryComesBack) {
  SetMemory(4u << 20);
  // A first failing call settles what a collection keeps (the interned
  // texts of the error path).
  ASSERT_EQ(Call("hog"), "<false>");
  const size_t start = engine->MemoryInUse();
  log.Clear();
  EXPECT_EQ(Call("hog"), "<false>");
  EXPECT_TRUE(log.Has("Calling script exception: not enough memory", kError));
  EXPECT_TRUE(log.Has("Lua function [hog] cut: the Lua state reached its memory budget of 4194304 bytes.", kError));
  EXPECT_LE(engine->MemoryInUse(), start + 16 * 1024);
  EXPECT_LT(engine->MemoryInUse(), 1u << 20);  // far below the budget it reached
  EXPECT_EQ(Call("good"), "fine");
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
