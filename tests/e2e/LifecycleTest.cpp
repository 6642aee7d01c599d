// The entry points of the real plugin library, loaded into this process as a
// host does: repeated starts, stops without a plugin, restarts, stops with no
// router, and every thread of the plugin gone after each stop.
#include "E2eSupport.h"

#include "os/Library.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

#if defined(_WIN32)
// At the end of a Windows process the plugin's threads are already gone.
constexpr bool kWindowsProcessEnd = true;
#else
constexpr bool kWindowsProcessEnd = false;
#endif

using StartPluginFn = int (*)(const char*, const char*);
using StopPluginFn = int (*)();

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router_.Start());
    ASSERT_TRUE(monitor_.Connect(router_.Port(), "Monitor_lifecycle"));
    ASSERT_TRUE(tester_.Connect(router_.Port(), "Business_Tester"));
    Load();
    // Everything this test runs besides the plugin exists by now.
    baseline_ = ThreadCount();
    ASSERT_GT(baseline_, 0);
  }
  void TearDown() override {
    if (stop_) stop_();
    library_.Unload();
  }

  void Load() {
    std::string error;
    const std::string path = Join(BinDir(), TavrinBoard::os::Library::FileName("Dorrit"));
    ASSERT_TRUE(library_.Load(path, &error)) << path << ": " << error;
    start_ = reinterpret_cast<StartPluginFn>(library_.Symbol("StartPlugin"));
    stop_ = reinterpret_cast<StopPluginFn>(library_.Symbol("StopPlugin"));
    ASSERT_TRUE(start_ && stop_);
  }

  // Waits until the monitor has seen n registrations of name in all.
  bool Registered(const std::string& name, int n) {
    while (registrations_ < n) {
      if (!monitor_.WaitFor([&](const Json::Value& p) {
            return Field(p, {"ReqType"}).asString() == "RegTrace" &&
                   Field(p, {"Sender"}).asString() == name;
          }, nullptr, 60s)) {
        return false;
      }
      ++registrations_;
    }
    return true;
  }

  // Stops the plugin; true when it returned 0 and its threads are gone.
  bool StopAndCheckThreads() {
    if (stop_() != 0) return false;
    return dorrit_test::WaitUntil([&] { return ThreadCount() <= baseline_; }, kWait);
  }

  Router router_;
  BusClient monitor_;
  BusClient tester_;
  TavrinBoard::os::Library library_;
  StartPluginFn start_ = nullptr;
  StopPluginFn stop_ = nullptr;
  int baseline_ = 0;
  int registrations_ = 0;
};

TEST_F(LifecycleTest, StopWithoutAPluginDoesNothing) {
  EXPECT_EQ(stop_(), 0);
  EXPECT_EQ(stop_(), 0);
  EXPECT_EQ(ThreadCount(), baseline_);
}

TEST_F(LifecycleTest, SecondStartChangesNothing) {
  dorrit_test::LogCapture log(LogLevel::Info);
  const std::string address = router_.Address();
  EXPECT_EQ(start_("Business_Platform", address.c_str()), 0);
  ASSERT_TRUE(Registered("Business_Platform", 1));
  const int running = ThreadCount();
  const int initialised = log.Count("Initialize") + log.Count("conf directority not exists.");

  EXPECT_EQ(start_("Business_Other", "tcp://127.0.0.1:1"), 0);
  EXPECT_EQ(log.Count("StartPlugin():name=Business_Platform|addr=" + address, LogLevel::Info), 1);
  EXPECT_EQ(log.Count("StartPlugin():name=Business_Other|addr=tcp://127.0.0.1:1", LogLevel::Info), 1);
  // No second plugin was made: nothing initialised, no more threads, and the
  // first one still answers under its name.
  EXPECT_EQ(log.Count("Initialize") + log.Count("conf directority not exists."), initialised);
  EXPECT_EQ(ThreadCount(), running);
  Json::Value answer;
  ASSERT_TRUE(tester_.Query(ParseJson(R"({"ToolbarPosOffset":""})"), &answer));
  EXPECT_EQ(Field(answer, {"ToolbarPosOffset", "VCenterPostilHOffset"}).asInt(), -20);

  EXPECT_TRUE(StopAndCheckThreads()) << ThreadCount() << " threads, " << baseline_ << " before";
}

TEST_F(LifecycleTest, StartStopStartMakesAFreshPlugin) {
  const std::string address = router_.Address();
  ASSERT_EQ(start_("Business_Platform", address.c_str()), 0);
  ASSERT_TRUE(Registered("Business_Platform", 1));
  ASSERT_TRUE(tester_.Report("Activate", "Start"));
  Json::Value answer;
  ASSERT_TRUE(tester_.Query(ParseJson(R"({"CurrentApp":""})"), &answer));
  EXPECT_EQ(Field(answer, {"CurrentApp"}).asString(), "Tester");
  ASSERT_TRUE(StopAndCheckThreads());

  ASSERT_EQ(start_("Business_Platform", address.c_str()), 0);
  ASSERT_TRUE(Registered("Business_Platform", 2));
  ASSERT_TRUE(tester_.Query(ParseJson(R"({"CurrentApp":"","MeetingStatus":""})"), &answer));
  EXPECT_EQ(CompactJson(answer), R"({"MeetingStatus":"Unknown"})");
  ASSERT_TRUE(StopAndCheckThreads());

  // And once more after the library was unloaded and loaded again.
  library_.Unload();
  Load();
  ASSERT_EQ(start_("Business_Platform", address.c_str()), 0);
  ASSERT_TRUE(Registered("Business_Platform", 3));
  ASSERT_TRUE(tester_.Query(ParseJson(R"({"CurrentApp":""})"), &answer));
  EXPECT_TRUE(StopAndCheckThreads());
}

TEST_F(LifecycleTest, StopIsPromptWithoutARouter) {
  // Refused: a port below the range ports are picked from, so no router of
  // a suite running beside this one can be given it.
  const std::string closed = "tcp://127.0.0.1:1";
  const dorrit_test::TempDir dir;
  struct Case {
    std::string address;
    const char* attempt;  // the line of a failed connection attempt
  };
  const std::vector<Case> cases = {
      {closed, "Connect error: "},                                    // refused
      {"sock://" + dir.File("missing.address"), "Thread: id="},  // waits for the file
      {"not an address", "Connect() address format error."},          // no channel at all
  };
  for (const Case& c : cases) {
    dorrit_test::LogCapture log(LogLevel::Info);
    ASSERT_EQ(start_("Business_Platform", c.address.c_str()), 0) << c.address;
    EXPECT_TRUE(log.WaitFor(c.attempt)) << c.address;
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopAndCheckThreads()) << c.address << ": " << ThreadCount() << " threads, "
                                       << baseline_ << " before";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s) << c.address;
  }
}

TEST_F(LifecycleTest, NullArgumentsAreEmptyTexts) {
  EXPECT_EQ(start_(nullptr, nullptr), 0);
  EXPECT_TRUE(StopAndCheckThreads());
}

// A host that unloads the library, or ends, while the plugin still runs: the
// process ends on its own, with its own exit code, in both cases, and its log
// file holds what the plugin logged. On POSIX the plugin is stopped at the
// process end, so every traced scope also has its end line there; on
// Windows the system has ended its threads by then and the object is left.
TEST(CarelessHostTest, UnloadOrExitWithoutStopEndsTheProcess) {
  Router router;
  ASSERT_TRUE(router.Start());
  const std::string plugin = Join(BinDir(), TavrinBoard::os::Library::FileName("Dorrit"));
  for (const char* mode : {"unload", "exit"}) {
    const dorrit_test::TempDir logs;
    dorrit_test::ChildProcess host(dorrit_test::ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(host.Start(dorrit_test::BesideTestExecutable("careless-host"),
                           {plugin, router.Address(), mode},
                           {{"DORRIT_LOG_DIR", logs.Path()}, {"DORRIT_LOG_LEVEL", "trace"}}))
        << mode;
    EXPECT_TRUE(host.WaitLine("started", nullptr, 60s)) << mode << ": " << host.Output();
    int code = -1;
    EXPECT_TRUE(host.Wait(&code, 60s)) << mode << " hangs: " << host.Output();
    EXPECT_EQ(code, 0) << mode << ": " << host.Output();
    EXPECT_EQ(host.Count("leaving"), 1) << mode;

    std::ifstream in(std::filesystem::u8path(logs.File("careless-host.log")), std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    EXPECT_NE(text.find("StartPlugin():name=Business_Platform"), std::string::npos) << mode;
    EXPECT_NE(text.find("TavrinBoard::Plugin::Initialize:"), std::string::npos) << mode;
    ASSERT_FALSE(text.empty()) << mode;
    EXPECT_EQ(text.back(), '\n') << mode;
    if (!kWindowsProcessEnd) {
      size_t begins = 0, ends = 0;
      for (size_t at = 0; (at = text.find("| Begin\n", at)) != std::string::npos; ++at) ++begins;
      for (size_t at = 0; (at = text.find("| End", at)) != std::string::npos; ++at) ++ends;
      EXPECT_EQ(begins, ends) << mode;
      EXPECT_NE(text.find("TavrinBoard::Plugin::~Plugin"), std::string::npos) << mode;
    }
  }
}

}  // namespace
}  // namespace e2e
