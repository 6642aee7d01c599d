// Scripts written while the engine runs are run again before the next call.
#include "ScriptFixture.h"

#include "os/Path.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

using namespace TavrinBoard;
using script_test::ScriptFixture;

namespace {

constexpr LogLevel kError = LogLevel::Error;
const auto kBound = std::chrono::seconds(30);

class Monitor : public ScriptFixture {
 protected:
  // The monitor logs this once its directory is watched: writes from then on
  // are seen.
  bool WaitWatching(int directories) {
    return log.WaitFor("Watching directory", directories, std::nullopt, kBound);
  }
  bool WaitMarked(const std::string& name, int n) {
    return log.WaitFor("Marked [" + name + "] for reload.", n, std::nullopt, kBound);
  }
  // Writes content and waits until name returns expected. Rewrites now and
  // then: a change that arrives in the same notification as an earlier,
  // unrelated one is dropped by design (only the first record counts).
  bool WriteUntil(const std::string& file, const std::string& content, const char* name,
                  const std::string& expected) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!dir.Write(file, content)) return false;
      if (dorrit_test::WaitUntil([&] { return Call(name) == expected; },
                                 std::chrono::seconds(3))) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(Monitor, SyntaxErrorCorrectedOnDiskThenEveryWritePickedUp) {
  EXPECT_TRUE(Load("fix.lua", "function f( return"));
  EXPECT_TRUE(log.Has("LoadScript() failed: ", kError));
  EXPECT_EQ(Call("f"), "<false>");
  EXPECT_TRUE(log.Has("Can not find global function: f", kError));
  ASSERT_TRUE(WaitWatching(1));

  ASSERT_TRUE(dir.Write("fix.lua", "function f() return true, 'v1' end"));
  ASSERT_TRUE(WaitMarked("fix.lua", 1));
  EXPECT_TRUE(CallUntil("f", "v1"));

  // A second write is seen again.
  int marks = log.Count("Marked [fix.lua] for reload.");
  ASSERT_TRUE(dir.Write("fix.lua", "function f() return true, 'v2' end"));
  ASSERT_TRUE(WaitMarked("fix.lua", marks + 1));
  EXPECT_TRUE(CallUntil("f", "v2"));

  // A broken write is logged and leaves the last good definitions in place.
  marks = log.Count("Marked [fix.lua] for reload.");
  int failures = log.Count("LoadScript() failed: ");
  ASSERT_TRUE(dir.Write("fix.lua", "function f() return true, 'v3' "));
  ASSERT_TRUE(WaitMarked("fix.lua", marks + 1));
  EXPECT_TRUE(dorrit_test::WaitUntil(
      [&] { return Call("f") == "v2" && log.Count("LoadScript() failed: ") > failures; },
      kBound));
  EXPECT_EQ(StackTop(), 0);
}

// A script in a folder named with letters inside and outside the ANSI code
// page is loaded, run, watched and run again after a write.
TEST_F(Monitor, FolderWithAnyLetters) {
  int watching = 0;
  for (const std::string folder : {"salle de r\xC3\xA9union", "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4"}) {
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir.File(folder)), ec));
    const std::string file = folder + os::Separator() + "Script_Platform.lua";
    const std::string name = "in_" + std::to_string(watching);
    ASSERT_TRUE(dir.Write(file, "function " + name + "() return true, 'v1' end"));
    ASSERT_TRUE(engine->LoadScript(dir.File(file))) << folder;
    EXPECT_EQ(Call(name.c_str()), "v1") << folder;
    ASSERT_TRUE(WaitWatching(++watching)) << folder;
    EXPECT_TRUE(WriteUntil(file, "function " + name + "() return true, 'v2' end", name.c_str(), "v2"))
        << folder;
  }
}

// A script written once runs again once, not at every later call. One write
// may reach the watch as more than one change; each gives at most one reload.
TEST_F(Monitor, AScriptWrittenOnceIsReloadedOnce) {
  const char* counting = "loads = (loads or 0) + 1\n"
                         "function count() return true, tostring(loads) end\n";
  EXPECT_TRUE(Load("once.lua", std::string(counting) + "function v() return true, 'v1' end\n"));
  ASSERT_TRUE(WaitWatching(1));
  EXPECT_EQ(Call("count"), "1");
  ASSERT_TRUE(dir.Write("once.lua", std::string(counting) + "function v() return true, 'v2' end\n"));
  ASSERT_TRUE(WaitMarked("once.lua", 1));
  EXPECT_TRUE(CallUntil("v", "v2"));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Call("v"), "v2");
  const int loads = std::stoi(Call("count"));
  const int marks = log.Count("Marked [once.lua] for reload.");
  EXPECT_GE(loads, 2);
  EXPECT_LE(loads - 1, marks);
}

TEST_F(Monitor, UnloadedFileInTheFolderIsIgnored) {
  ASSERT_TRUE(Load("main.lua", R"(
function f() return true, 'v1' end
function probe() return other_ran == nil, '' end)"));
  ASSERT_TRUE(WaitWatching(1));
  ASSERT_TRUE(dir.Write("other.lua", "other_ran = true"));
  ASSERT_TRUE(dir.Write("notes.txt", "not a script"));
  // A later write of the loaded script shows that the monitor went past the
  // other files without marking them.
  EXPECT_TRUE(WriteUntil("main.lua", R"(
function f() return true, 'v2' end
function probe() return other_ran == nil, '' end)", "f", "v2"));
  EXPECT_EQ(Call("probe"), "");
  EXPECT_FALSE(log.Has("Marked [other.lua]"));
  EXPECT_FALSE(log.Has("Marked [notes.txt]"));
}

TEST_F(Monitor, RenameAndDeleteAreNotReported) {
  // Both written before the monitor starts, so neither has a write pending.
  ASSERT_TRUE(dir.Write("gone.lua", "function g() return true, 'g1' end"));
  ASSERT_TRUE(Load("keep.lua", "function k() return true, 'k1' end"));
  ASSERT_TRUE(engine->LoadScript(dir.File("gone.lua")));
  ASSERT_TRUE(WaitWatching(1));
  ASSERT_EQ(std::remove(dir.File("gone.lua").c_str()), 0);
  ASSERT_TRUE(dir.Write("tmp.txt", "x"));
  ASSERT_EQ(std::rename(dir.File("tmp.txt").c_str(), dir.File("moved.txt").c_str()), 0);
  EXPECT_TRUE(WriteUntil("keep.lua", "function k() return true, 'k2' end", "k", "k2"));
  EXPECT_FALSE(log.Has("Marked [gone.lua]"));
  EXPECT_FALSE(log.Has("not exists."));  // the deleted script was never reloaded
  EXPECT_EQ(Call("g"), "g1");
}

TEST_F(Monitor, TwoScriptsInOneFolderShareOneMonitor) {
  ASSERT_TRUE(Load("a.lua", "function fa() return true, 'a1' end"));
  ASSERT_TRUE(Load("b.lua", "function fb() return true, 'b1' end"));
  EXPECT_EQ(Private()->MonitorCount(), 1u);
  ASSERT_TRUE(WaitWatching(1));

  EXPECT_TRUE(WriteUntil("b.lua", "function fb() return true, 'b2' end", "fb", "b2"));
  EXPECT_TRUE(WriteUntil("a.lua", "function fa() return true, 'a2' end", "fa", "a2"));
  EXPECT_EQ(Call("fb"), "b2");

  // A script of another folder gets a monitor of its own.
  dorrit_test::TempDir other;
  ASSERT_TRUE(other.Write("c.lua", "function fc() return true, 'c1' end"));
  ASSERT_TRUE(engine->LoadScript(other.File("c.lua")));
  EXPECT_EQ(Private()->MonitorCount(), 2u);
  ASSERT_TRUE(WaitWatching(2));
  ASSERT_TRUE(other.Write("c.lua", "function fc() return true, 'c2' end"));
  EXPECT_TRUE(CallUntil("fc", "c2"));
  engine.reset();  // stop the monitors before the folder goes
  EXPECT_EQ(log.Count("Watching directory"), 2);
  EXPECT_EQ(log.Count("Notify monitor thread exit."), 2);
}

TEST_F(Monitor, NameCaseFollowsTheFileSystem) {
  if (os::NamesFoldCase()) {
    // Loaded under another spelling: the notification's name still matches.
    ASSERT_TRUE(dir.Write("mixed.lua", "function m() return true, 'm1' end"));
    ASSERT_TRUE(engine->LoadScript(dir.File("MIXED.LUA")));
    ASSERT_TRUE(WaitWatching(1));
    EXPECT_TRUE(WriteUntil("mixed.lua", "function m() return true, 'm2' end", "m", "m2"));
  } else {
    // Two names that differ in case are two scripts.
    ASSERT_TRUE(Load("Case.lua", "function upper() return true, 'U1' end"));
    ASSERT_TRUE(Load("case.lua", "function lower() return true, 'l1' end"));
    ASSERT_TRUE(WaitWatching(1));
    EXPECT_TRUE(WriteUntil("Case.lua", "function upper() return true, 'U2' end", "upper", "U2"));
    EXPECT_TRUE(WriteUntil("case.lua", "function lower() return true, 'l2' end", "lower", "l2"));
  }
}

// Destroys the engine on another thread; false if that does not end in time.
bool DestroyWithin(std::unique_ptr<LuaScriptEngine>& engine, std::chrono::seconds bound) {
  auto done = std::async(std::launch::async, [&engine] { engine.reset(); });
  if (done.wait_for(bound) == std::future_status::ready) return true;
  ADD_FAILURE() << "engine destruction did not end";
  std::fflush(nullptr);
  std::abort();  // a hung monitor cannot be recovered from
}

TEST_F(Monitor, DestructionWithNoChangePendingEndsEveryMonitor) {
  dorrit_test::TempDir second;
  ASSERT_TRUE(Load("one.lua", "x = 1"));
  ASSERT_TRUE(second.Write("two.lua", "y = 2"));
  ASSERT_TRUE(engine->LoadScript(second.File("two.lua")));
  ASSERT_TRUE(WaitWatching(2));

  ASSERT_TRUE(DestroyWithin(engine, kBound));
  EXPECT_EQ(log.Count("Notify monitor thread exit."), 2);
  // Every monitor ended before the state was closed.
  int lastExit = -1;
  int closed = -1;
  auto lines = log.Lines();
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].message == "Notify monitor thread exit.") lastExit = i;
    if (lines[i].message == "Lua state closed.") closed = i;
  }
  EXPECT_GE(lastExit, 0);
  EXPECT_GT(closed, lastExit);
  EXPECT_FALSE(log.Has("", kError));
}

TEST_F(Monitor, StopEndsAMonitorInEveryState) {
  // Destroyed right after the load: the monitor may not yet have opened its
  // folder, installed its stop hook or begun to wait.
  for (int i = 0; i < 25; ++i) {
    auto fresh = std::make_unique<LuaScriptEngine>();
    ASSERT_TRUE(dir.Write("s.lua", "x = 1"));
    ASSERT_TRUE(fresh->LoadScript(dir.File("s.lua")));
    if (i % 5 == 4) std::this_thread::yield();
    ASSERT_TRUE(DestroyWithin(fresh, kBound)) << i;
  }
  // And one that is surely waiting (the engines above are all joined, so no
  // line of theirs can come later).
  const int watching = log.Count("Watching directory");
  ASSERT_TRUE(Load("s.lua", "x = 1"));
  ASSERT_TRUE(WaitWatching(watching + 1));
  int exits = log.Count("Notify monitor thread exit.");
  ASSERT_TRUE(DestroyWithin(engine, kBound));
  EXPECT_EQ(log.Count("Notify monitor thread exit."), exits + 1);
}

TEST_F(Monitor, DeletedFolderEndsItsMonitor) {
  namespace fs = std::filesystem;
  fs::path sub = fs::path(dir.Path()) / "doomed";
  fs::create_directory(sub);
  ASSERT_TRUE(dir.Write((fs::path("doomed") / "d.lua").string(), "function d() return true, 'd' end"));
  ASSERT_TRUE(engine->LoadScript((sub / "d.lua").string()));
  ASSERT_TRUE(WaitWatching(1));
  std::error_code ec;
  fs::remove_all(sub, ec);
  ASSERT_FALSE(ec) << ec.message();
#if defined(_WIN32)
  // Wine keeps the request of a deleted folder pending; a stop still ends it.
  EXPECT_EQ(Call("d"), "d");
  ASSERT_TRUE(DestroyWithin(engine, kBound));
#else
  EXPECT_TRUE(log.WaitFor("The function [ReadDirectoryChangesW()] fails: ", 1, kError, kBound));
  // The functions stay; destroying the engine does not wait for the ended monitor.
  EXPECT_EQ(Call("d"), "d");
  ASSERT_TRUE(DestroyWithin(engine, kBound));
  EXPECT_FALSE(log.Has("Notify monitor thread exit."));
#endif
}

}  // namespace
