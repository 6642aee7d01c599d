// The fixture the router suites share: the real dorrit-router started by the
// test with its own arguments, stopped with "quit" at the end (any other end
// fails the test), and raw clients registered on it.
#pragma once

#include "router/RawClient.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dorrit_test {

class RouterFixture : public ::testing::Test {
 protected:
  // Starts the router beside this test with args (--watch-stdin among them,
  // for the stop); address_ is where it says it listens.
  void StartRouter(const std::vector<std::string>& args) {
    ASSERT_TRUE(router_.Start(BesideTestExecutable("dorrit-router"), args));
    std::string line;
    ASSERT_TRUE(router_.WaitLine("listening on ", &line));
    address_ = line.substr(line.find("tcp://"));
  }

  // A router that ends in any other way than a clean stop (an abort at
  // shutdown, a sanitizer report) fails the test.
  void TearDown() override {
    if (!router_.Running()) return;  // the test stopped it and checked how
    router_.WriteInput("quit\n");
    int code = -1;
    EXPECT_TRUE(router_.Wait(&code));
    EXPECT_EQ(code, 0) << "the router did not stop cleanly";
  }

  // A connected client, registered under name once the router says so.
  std::unique_ptr<RawClient> Client(const std::string& name) {
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->Connect(address_));
    const int before = router_.Count("registered as [" + name + "]");
    client->Register(name);
    EXPECT_TRUE(router_.WaitCount("registered as [" + name + "]", before + 1));
    return client;
  }

  // A round trip to the router from client: everything the router queued
  // to that client before it (and routed from it) is done by then.
  void Sync(RawClient& client, const std::string& name) {
    const std::string seq = "SYNC" + std::to_string(++syncs_);
    client.SendPackage(MakeRequest(name, "Platform", "Query", seq, true));
    ASSERT_TRUE(client.WaitSequence(seq));
  }

  TempDir dir_;
  ChildProcess router_;
  std::string address_;
  int syncs_ = 0;
};

}  // namespace dorrit_test
