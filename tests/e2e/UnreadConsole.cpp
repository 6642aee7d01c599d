#include "UnreadConsole.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines that hold both texts.
int LinesWith(const std::string& text, const std::string& a, const std::string& b) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

void RunWithAnUnreadConsole(const HostLauncher& launcher, const Stage& stage, Router& router) {
  constexpr int kQueries = 3000;
  BusClient monitor;
  ASSERT_TRUE(monitor.Connect(router.Port(), "Monitor_console"));
  BusClient asker;
  ASSERT_TRUE(asker.Connect(router.Port(), "Business_ConsoleAsker"));

  ChildProcess host;
  host.HoldOutput(true);
  std::vector<std::string> args = launcher.leading;
  args.insert(args.end(), {"--address", router.Address()});
  std::vector<std::pair<std::string, std::string>> env = launcher.env;
  env.push_back({"DORRIT_LOG_CONSOLE", "info"});
  env.push_back({"DORRIT_LOG_LEVEL", "info"});
  ASSERT_TRUE(host.Start(launcher.program, args, env)) << launcher.program;
  ASSERT_TRUE(monitor.WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "RegTrace" &&
           Field(p, {"Sender"}).asString() == "Business_Platform";
  }, nullptr, 60s));

  int answered = 0;
  for (int i = 0; i < kQueries; ++i) {
    Json::Value answer;
    if (!asker.Query(ParseJson(R"({"CurrentApp":""})"), &answer)) break;
    ++answered;
  }
  EXPECT_EQ(answered, kQueries) << "the platform stopped answering with its console unread";

  ASSERT_TRUE(host.WriteLine("quit"));
  const bool ended = dorrit_test::WaitUntil([&] { return !host.Running(); }, 10s);
  host.HoldOutput(false);
  EXPECT_TRUE(ended) << "quit did not end the host within 10 s with its console unread";
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code));
  EXPECT_EQ(code, 0);

  // Nothing the file was given is missing: every request has its line.
  const std::string log = ReadWhole(Join(Join(stage.Root(), "logs"), "dorrit-host.log"));
  EXPECT_EQ(LinesWith(log, "| Request: ", "Business_ConsoleAsker"), answered);
  EXPECT_EQ(LinesWith(log, "| Response: ", "Business_ConsoleAsker"), answered);
}

}  // namespace e2e
