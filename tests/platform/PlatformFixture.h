// A DorritPlugin on a recording channel: outgoing packages are kept (as they
// would be read back from the wire), incoming ones can be fed to the
// processor's transfer thread.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "framework/TransChannel.h"
#include "platform/DorritPlugin.h"
#include "support/FakeChannel.h"
#include "support/Json.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform_test {

using TavrinBoard::Package;
using TavrinBoard::Parameter;

using dorrit_test::ParseJson;

using dorrit_test::FakeChannel;

// Builders of requests addressed to the platform.
Package MakeRequest(const std::string& sender, const std::string& reqType,
                    const Json::Value& parameter, bool needResponse = false);
// An event of the form {"Action": action, "Parameter": inner}; a null inner
// leaves "Parameter" out.
Package MakeEvent(const std::string& sender, const std::string& action,
                  const Json::Value& inner = Json::Value(), bool needResponse = false);
// "StateChanged" with State/BusinessStatus and the members of extra (JSON text).
Package StartReport(const std::string& sender, const std::string& extra = "{}");
Package StopReport(const std::string& sender, const Json::Value& count,
                   const std::string& extra = "{}");

// Short form of a sent package: "Business_X Activate",
// "Business_ProjectorApp AppChanged CurrentApp/MeetingStatus",
// "Platform Ability {actions json}".
std::string Describe(const Package& package);

// What the envelope of a request the platform sent must hold: the plugin's
// own name as sender, a "Request" of reqType to receiver, in the session of
// the package that triggered it.
struct Envelope {
  std::string receiver;
  std::string reqType;  // "Event" or "Ability"
  const Package* trigger;
  bool needResponse = false;
  uint32_t timeout = 0;  // 0 on the wire when no answer is awaited
};
// Checks every member of the envelope of sent, naming each that differs.
::testing::AssertionResult SentByPlatform(const Package& sent, const Envelope& expected);

class PlatformTest : public ::testing::Test {
 public:
  // The name the plugin joins the bus under.
  static constexpr const char* kName = "Business_Platform";

 protected:
  PlatformTest();
  ~PlatformTest() override;

  // Hands package to OnEvent as the processor does for an event.
  void Dispatch(const Package& package);
  // Runs a query and returns its result.
  Json::Value Query(const Json::Value& members);
  std::vector<std::string> SentSummary() const;
  std::vector<std::string> StackItems() const;

  std::shared_ptr<FakeChannel> channel_;
  std::shared_ptr<DorritPlugin> plugin_;
};

}  // namespace platform_test
