// End to end on this build's target: dorrit-router, dorrit-host with the
// plugin library and a staged conf/, clients playing the applications.
#include "E2eSupport.h"
#include "Scenario.h"

#include "os/Library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

#if defined(_WIN32)
// Picks the file names Stage copies, which here are those of the build's own platform.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The copy inside the staged tree. Tests in which the host ends before it needs a configuration
// start the one in BinDir() directly.
std::string StagedHost(const Stage& stage) { return Join(stage.Bin(), ExeName("dorrit-host")); }

TEST(EndToEnd, PlatformCoordinatesTheApplications) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok()) << "could not stage the runtime tree from " << BinDir();
  // Both lists are empty because the host is started directly; the Wine test starts a runner
  // script, passes the host as its argument and adds an environment variable.
  RunPlatformScenario(HostLauncher{StagedHost(stage), {}, {}}, stage, router);
}

TEST(Host, RunsUnderItsNameAndStopsOnQuit) {
  Router router;
  ASSERT_TRUE(router.Start());
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  BusClient monitor;
  // Connected before the host starts, so the RegTrace package about the host's registration finds
  // a client to arrive at.
  ASSERT_TRUE(monitor.Connect(router.Port(), "Monitor_host"));
  ChildProcess host;
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", router.Address(), "--name", "Business_Other"}));
  ASSERT_TRUE(monitor.WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "RegTrace" &&
           Field(p, {"Sender"}).asString() == "Business_Other";
  }, nullptr, 60s)) << host.Output();
  // The blanks are deliberate: the command has to be recognised with white space around it.
  ASSERT_TRUE(host.WriteLine("  quit  "));
  // Starts at a value the test does not accept, so a code that was never filled in cannot pass for
  // a clean exit. Tests that expect a failure start at 0 for the same reason.
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0);
}

// By default the host's console says in plain lines what happens to the
// router (and nothing of the plugin's detail, which the log file keeps).
TEST(Host, ConsoleSaysPlainlyWhatHappensToTheRouter) {
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  int port = 0;
  {
    Router probe;  // a port that was free, and is free again
    ASSERT_TRUE(probe.Start());
    port = probe.Port();
  }
  const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
  ChildProcess host;
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", address}, {{"DORRIT_LOG_CONSOLE", ""}}));
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: cannot reach the router at " + address, 60s))
      << host.Output();
  ChildProcess router;
  ASSERT_TRUE(router.Start(Join(BinDir(), ExeName("dorrit-router")),
                           {"--listen", address, "--quiet"}));
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: connected to the router at " + address, 60s))
      << host.Output();
  router.Terminate();
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: lost the router at " + address, 60s))
      << host.Output();
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0);
  for (const char* detail : {"LastErr", "Work Thread", "EXIT_SIGN", "StartPlugin():"})
    EXPECT_EQ(host.Output().find(detail), std::string::npos) << detail << "\n" << host.Output();
  size_t unreachable = 0;
  for (size_t at = host.Output().find("cannot reach"); at != std::string::npos;
       at = host.Output().find("cannot reach", at + 1))
    ++unreachable;
  EXPECT_LE(unreachable, 2u) << "one line per outage, not one per attempt:\n" << host.Output();
}

// An address file that is not there yet is named at once; the host waits
// for it and connects once the router has written it.
TEST(Host, ConsoleNamesTheAddressFileItWaitsFor) {
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  const std::string file = Join(stage.Root(), "later.addr");
  ChildProcess host;
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", "sock://" + file}, {{"DORRIT_LOG_CONSOLE", ""}}));
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: " + file + ": no such file yet; waiting for the router", 60s))
      << host.Output();
  {
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary);
    out << router.Address() << "\n";
  }
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: connected to the router at sock://" + file, 60s))
      << host.Output();
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0);
  // The host's own stop closes the connection: that is no lost router.
  EXPECT_EQ(host.Output().find("lost the router"), std::string::npos) << host.Output();
}

TEST(Host, LogLevelSettingReachesThePlugin) {
  // LogLibrary is shared by host and plugin: --log-level decides what the
  // plugin writes too (here: its start line at info level on the console).
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  struct Case {
    std::vector<std::string> extra;
    bool infoShown;
  };
  // The first case shows that the line does appear without the option; without it, the absence in
  // the second case would prove nothing.
  const std::vector<Case> cases = {{{}, true}, {{"--log-level", "error"}, false}};
  for (const Case& c : cases) {
    ChildProcess host;
    std::vector<std::string> args = {"--address", "tcp://127.0.0.1:9"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // The environment asks for info in both cases, so the option alone makes the difference and
    // has to win over DORRIT_LOG_LEVEL.
    ASSERT_TRUE(host.Start(StagedHost(stage), args,
                           {{"DORRIT_LOG_CONSOLE", "info"}, {"DORRIT_LOG_LEVEL", "info"}}));
    ASSERT_TRUE(host.WaitForOutput("dorrit-host: started")) << host.Output();
    ASSERT_TRUE(host.WriteLine("quit"));
    int code = -1;
    ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
    EXPECT_EQ(code, 0) << host.Output();
    // Looked up after Wait, which returns once the last output has been read. Before that, a
    // missing line might only be a late one.
    EXPECT_EQ(host.Output().find("StartPlugin():name=Business_Platform") != std::string::npos,
              c.infoShown)
        << host.Output();
  }
  ChildProcess bad;
  // An unknown level has to end the host by itself: no quit is sent, and a host that kept running
  // would fail the Wait below.
  ASSERT_TRUE(bad.Start(StagedHost(stage), {"--address", "tcp://127.0.0.1:9", "--log-level", "loud"}));
  int code = 0;
  ASSERT_TRUE(bad.Wait(kWait, &code));
  EXPECT_NE(code, 0);
  EXPECT_NE(bad.Output().find("--log-level"), std::string::npos) << bad.Output();
}

TEST(Host, StopsPromptlyWithoutARouter) {
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  // A port nobody listens on: below the range ports are picked from, so no
  // router of a suite running beside this one can be given it.
  const std::string address = "tcp://127.0.0.1:1";
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", address}));
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: started")) << host.Output();
  ASSERT_TRUE(host.WriteLine("status"));  // not a command: ignored
  // Sent after the unknown command, to show that the host still reads its input and obeys.
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  // The time limit is the point of the test: a host held up by its connection attempts would not
  // end within kWait.
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

#if !defined(_WIN32)
TEST(Host, StopsOnSigterm) {
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  // The address file does not exist, so the host is still without a router when the signal comes.
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", "sock:///nonexistent/router.address"}));
  ASSERT_TRUE(host.WaitForOutput("dorrit-host: started")) << host.Output();
  host.Terminate();
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  // A process ended by the signal's default action would have neither exit code 0 nor the
  // "stopped" line; both together show an orderly shutdown.
  EXPECT_EQ(code, 0) << host.Output();
  EXPECT_NE(host.Output().find("dorrit-host: stopped"), std::string::npos);
}
#endif

// A plugin path the host has to refuse, with a piece of the message it must print; name only
// labels failures.
struct BadPluginCase {
  const char* name;
  std::string plugin;
  const char* message;
};

// Covers the two steps separately: a path with no file fails at loading, while LogLibrary loads
// and fails at the lookup of StartPlugin.
TEST(Host, RefusesAPluginItCannotUse) {
  const std::vector<BadPluginCase> cases = {
      {"Missing", Join(BinDir(), TavrinBoard::os::Library::FileName("NoSuchPlugin")), "cannot load plugin"},
      // A library without the entry points.
      {"NoExports", Join(BinDir(), TavrinBoard::os::Library::FileName("LogLibrary")),
       "has no export StartPlugin"},
  };
  for (const auto& c : cases) {
    ChildProcess host;
    ASSERT_TRUE(host.Start(Join(BinDir(), ExeName("dorrit-host")),
                           {"--address", "tcp://127.0.0.1:9", "--plugin", c.plugin}));
    int code = -1;
    // Nothing tells the host to quit, so it has to give up on its own.
    ASSERT_TRUE(host.Wait(kWait, &code)) << c.name;
    EXPECT_EQ(code, 1) << c.name << ": " << host.Output();
    EXPECT_NE(host.Output().find(c.message), std::string::npos) << c.name << ": " << host.Output();
  }
}

// Argument errors: one line, exit 2; a misspelt option is named before the
// required one it hides.
TEST(Host, RequiresAnAddress) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "dorrit-host: --address is required (see dorrit-host --help)"},
      {{"--adress", "tcp://127.0.0.1:7000"},
       "dorrit-host: unknown option --adress; did you mean \"--address\"? (see dorrit-host --help)"},
  };
  for (const auto& c : cases) {
    ChildProcess host;
    ASSERT_TRUE(host.Start(Join(BinDir(), ExeName("dorrit-host")), c.args));
    int code = 0;
    ASSERT_TRUE(host.Wait(kWait, &code));
    EXPECT_EQ(code, 2) << host.Output();
    EXPECT_NE(host.Output().find(c.line), std::string::npos) << host.Output();
  }
}

// An address the plugin could never connect to is refused before the plugin
// starts, with the reason, instead of being retried for ever.
TEST(Host, RefusesAnAddressItCanNeverUse) {
  struct Case {
    const char* address;
    const char* reason;
  };
  // Each reason is a piece of the expected message. For localhost that is the same address in
  // numeric form. Port 0 is fine for a router to listen on, but nothing can connect to it.
  const std::vector<Case> cases = {
      {"garbage", "not an address"},
      {"tcp://localhost:7000", "tcp://127.0.0.1:7000"},
      {"tcp://127.0.0.1:0", "the port \"0\""},
      {"sock://a\nb", "line break"},
  };
  for (const Case& c : cases) {
    ChildProcess host;
    // Info goes to the console so that the last check means something: a missing "StartPlugin()"
    // shows that the plugin was not started, not that its line was filtered out.
    ASSERT_TRUE(host.Start(Join(BinDir(), ExeName("dorrit-host")), {"--address", c.address},
                           {{"DORRIT_LOG_CONSOLE", "info"}}));
    int code = -1;
    ASSERT_TRUE(host.Wait(kWait, &code)) << c.address;
    EXPECT_EQ(code, 1) << c.address << ": " << host.Output();
    EXPECT_NE(host.Output().find(c.reason), std::string::npos) << c.address << ": " << host.Output();
    EXPECT_EQ(host.Output().find("StartPlugin()"), std::string::npos) << host.Output();
  }
}

// --version and --help answer and exit 0; the usage names the program, not
// the path it was started from.
TEST(Host, VersionAndHelp) {
  struct Case {
    const char* option;
    const char* shown;
  };
  // The version is compared up to "1." only, so a new minor version does not break the test. The
  // short -h is recognised by an option listed in the help text.
  const std::vector<Case> cases = {{"--version", "dorrit-host 1."},
                                   {"--help", "Usage: dorrit-host [OPTIONS]"},
                                   {"-h", "--address"}};
  for (const Case& c : cases) {
    ChildProcess host;
    // No --address is given, so these options have to be answered before the host insists on one.
    ASSERT_TRUE(host.Start(Join(BinDir(), ExeName("dorrit-host")), {c.option}));
    int code = -1;
    ASSERT_TRUE(host.Wait(kWait, &code)) << c.option;
    EXPECT_EQ(code, 0) << c.option << ": " << host.Output();
    EXPECT_NE(host.Output().find(c.shown), std::string::npos) << c.option << ": " << host.Output();
  }
}

}  // namespace
}  // namespace e2e
