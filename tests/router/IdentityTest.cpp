// Who may speak on the real dorrit-router: a package under another name than
// its connection's is dropped, one under no name is stamped; a name the
// policy reserves is refused to the programs it does not list (this test's
// executable is listed, dorrit-bus beside it is not), also when taken over
// with --force; a policy with a mistake stops the router.
#include "router/RouterFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace dorrit_test {
namespace {

// The router with a policy that lists this test program for the platform's
// name and the monitors, and dorrit-bus for nothing.
class IdentityTest : public RouterFixture {
 protected:
  void SetUp() override {
    policy_ = dir_.File("NamePolicy.ini");
    ASSERT_TRUE(dir_.Write("NamePolicy.ini",
                           "[NamePolicy]\nunlisted = open\n"
                           "[Platform]\nnames = Business_Platform\n"
                           "programs = ${ROUTER_DIR}/router_tests*\n"
                           "[Monitors]\nnames = Monitor*\nprograms = ${ROUTER_DIR}/router_tests*\n"
                           "[Locked]\nnames = Business_Locked\n"));
    ASSERT_NO_FATAL_FAILURE(
        StartRouter({"--listen", "tcp://127.0.0.1:0", "--watch-stdin", "--policy", policy_}));
    ASSERT_TRUE(router_.WaitLine("name policy: " + policy_ + " (3 rules, unlisted names open)"));
  }

  std::string policy_;
};

TEST_F(IdentityTest, APackageGoesOnlyUnderItsConnectionsName) {
  auto receiver = Client("Business_Platform");
  auto monitor = Client("Monitor-1");
  auto whoever = Client("Business_Whoever");
  auto meeting = Client("Business_MeetingApp");

  // Another connection's name, the router's own and a name nobody holds:
  // dropped, with a line each, and no monitor sees them.
  const char* forged[] = {"Business_MeetingApp", "Platform", "Business_Nobody", "All"};
  for (const char* sender : forged) {
    Json::Value p = MakeRequest(sender, "Business_Platform", "Event",
                                std::string("FORGED-") + sender);
    whoever->SendPackage(p);
    EXPECT_TRUE(router_.WaitLine(std::string("connection 3 [Business_Whoever]: Sender [") + sender +
                                 "] is not its name, package dropped"));
  }
  // No Sender, or "All" on an answer (a plugin's answer to a broadcast):
  // stamped with the connection's name.
  Json::Value unnamed = MakeRequest("", "Business_Platform", "Event", "UNNAMED");
  unnamed.removeMember("Sender");
  whoever->SendPackage(unnamed);
  Json::Value answer = MakeRequest("All", "Business_Platform", "Event", "ANSWER");
  answer["MsgType"] = "Response";
  meeting->SendPackage(answer);
  Json::Value own = MakeRequest("Business_Whoever", "Business_Platform", "Event", "OWN");
  whoever->SendPackage(own);

  Json::Value got;
  ASSERT_TRUE(receiver->WaitSequence("UNNAMED", &got));
  EXPECT_EQ(got["Sender"].asString(), "Business_Whoever");
  ASSERT_TRUE(receiver->WaitSequence("ANSWER", &got));
  EXPECT_EQ(got["Sender"].asString(), "Business_MeetingApp");
  ASSERT_TRUE(receiver->WaitSequence("OWN", &got));
  ASSERT_TRUE(monitor->WaitSequence("OWN"));
  for (const char* sender : forged) {
    EXPECT_EQ(receiver->CountSequence(std::string("FORGED-") + sender), 0) << sender;
    EXPECT_EQ(monitor->CountSequence(std::string("FORGED-") + sender), 0) << sender;
  }
}

TEST_F(IdentityTest, AReservedNameIsRefusedToAProgramThePolicyDoesNotList) {
  // This program is listed: it may be the platform and a monitor.
  auto platform = Client("Business_Platform");
  ASSERT_TRUE(router_.WaitLine("is process "));

  // A name reserved for no program: refused to this one too, with a
  // Failure answer to the registration and the connection closed.
  RawClient locked;
  ASSERT_TRUE(locked.Connect(address_));
  locked.Register("Business_Locked", true);
  Json::Value refusal;
  ASSERT_TRUE(locked.WaitFor(
      [](const Json::Value& p) { return p["MsgType"].asString() == "Response"; }, &refusal));
  EXPECT_EQ(refusal["Result"].asString(), "Failure");
  EXPECT_EQ(refusal["ErrCode"].asString(), "996");
  EXPECT_EQ(refusal["Receiver"].asString(), "Business_Locked");
  EXPECT_NE(refusal["ErrMsg"].asString().find("[Business_Locked] is reserved by [Locked] for no program"),
            std::string::npos)
      << refusal["ErrMsg"].asString();
  EXPECT_TRUE(locked.WaitClosed());
  EXPECT_TRUE(router_.WaitLine("refused: [Business_Locked] is reserved by [Locked]"));

  // dorrit-bus is not listed: it may not be a monitor, nor take the
  // platform's name with --force; the holder keeps it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--router", address_, "monitor"},
        {"--router", address_, "--as", "Business_Platform", "--force", "query", "Language"}}) {
    ChildProcess bus(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"), args));
    int code = -1;
    ASSERT_TRUE(bus.Wait(&code));
    EXPECT_EQ(code, 2) << bus.Output();
    EXPECT_NE(bus.Output().find("the router refused the name"), std::string::npos) << bus.Output();
    EXPECT_NE(bus.Output().find("dorrit-bus"), std::string::npos) << bus.Output();
  }
  EXPECT_EQ(router_.Count("takes over [Business_Platform]"), 0);
  EXPECT_EQ(router_.Count("refused: [Business_Platform] is reserved by [Platform]"), 1);
  EXPECT_EQ(router_.Count("refused: [Monitor-"), 1);
  // The platform still holds its name and is answered.
  Sync(*platform, "Business_Platform");
  // Open names are open to dorrit-bus as to anyone.
  ChildProcess names(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(names.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "names"}));
  int code = -1;
  ASSERT_TRUE(names.Wait(&code));
  EXPECT_EQ(code, 0) << names.Output();
  EXPECT_NE(names.Output().find("Business_Platform"), std::string::npos) << names.Output();
}

TEST(IdentityPolicyFile, AMistakeStopsTheRouter) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("bad.ini", "[Platform]\nname = Business_Platform\n"));
  for (const std::string& file : {dir.File("bad.ini"), dir.File("missing.ini")}) {
    ChildProcess router(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"),
                             {"--listen", "tcp://127.0.0.1:0", "--policy", file}));
    int code = -1;
    ASSERT_TRUE(router.Wait(&code));
    EXPECT_EQ(code, 2) << router.Output();
    EXPECT_NE(router.Output().find(file), std::string::npos) << router.Output();
    EXPECT_EQ(router.Output().find("listening on"), std::string::npos) << router.Output();
  }
}

}  // namespace
}  // namespace dorrit_test
