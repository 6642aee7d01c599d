/*
 * Builds request packages, feeds them straight into a plugin and turns what the plugin sent into
 * short text or assertion results. The start and stop reports fill an inner object, wrap it as an
 * event and end in the one request builder that numbers sessions and sequences. The fixture gives
 * the plugin its recording channel before any package is dispatched, so a test dispatches first
 * and then reads that same channel.
 */
#include "PlatformFixture.h"

namespace platform_test {

Package MakeRequest(const std::string& sender, const std::string& reqType,
                    const Json::Value& parameter, bool needResponse) {
  // Shared by every call in the process, so no two packages have the same session: the first gets
  // SESSION-1 and SEQ500001, the second SESSION-2 and SEQ500002.
  static int counter = 0;
  Package package;
  package.Set("SessionId", std::string("SESSION-") + std::to_string(++counter));
  package.Set("Sequence", std::string("SEQ") + std::to_string(500000 + counter));
  package.Set("Sender", sender);
  package.Set("Receiver", std::string("Business_Platform"));
  package.Set("MsgType", std::string("Request"));
  package.Set("ReqType", reqType);
  package.Set("NeedResponse", needResponse);
  package.SetUInt("Timeout", 5);
  package.Root()["Parameter"] = parameter;
  return package;
}

Package MakeEvent(const std::string& sender, const std::string& action, const Json::Value& inner,
                  bool needResponse) {
  Json::Value parameter(Json::objectValue);
  parameter["Action"] = action;
  // An empty object is not null, so it still puts an empty "Parameter" into the event.
  if (!inner.isNull()) parameter["Parameter"] = inner;
  return MakeRequest(sender, "Event", parameter, needResponse);
}

Package StartReport(const std::string& sender, const std::string& extra) {
  Json::Value inner = ParseJson(extra);
  // Written after extra is parsed, so these two values win over members of the same name in extra.
  inner["State"] = "Activate";
  inner["BusinessStatus"] = "Start";
  return MakeEvent(sender, "StateChanged", inner);
}

Package StopReport(const std::string& sender, const Json::Value& count, const std::string& extra) {
  Json::Value inner = ParseJson(extra);
  inner["State"] = "UnActivate";
  inner["BusinessStatus"] = "Stop";
  // A count of 0 is not null and is still reported; only a null count leaves the member out.
  if (!count.isNull()) inner["BusinessCnt"] = count;
  return MakeEvent(sender, "StateChanged", inner);
}

std::string Describe(const Package& package) {
  const Json::Value& root = package.Root();
  const std::string receiver = root.get("Receiver", "").asString();
  const std::string reqType = root.get("ReqType", "").asString();
  const Json::Value& parameter = root["Parameter"];
  if (reqType == "Event") {
    std::string text = receiver + " " + parameter.get("Action", "").asString();
    if (parameter.get("Action", "").asString() == "AppChanged") {
      text += " " + parameter["Parameter"].get("CurrentApp", "").asString() + "/" +
              parameter["Parameter"].get("MeetingStatus", "").asString();
    }
    return text;
  }
  return receiver + " " + reqType + " " + TavrinBoard::ToCompactJson(parameter);
}

::testing::AssertionResult SentByPlatform(const Package& sent, const Envelope& expected) {
  const Json::Value& root = sent.Root();
  std::string wrong;
  // Collects mismatches instead of stopping at the first, so one failure message shows the whole
  // difference.
  auto differs = [&](const char* member, bool same, const std::string& want) {
    if (same) return;
    wrong += std::string(" ") + member + "=" +
             TavrinBoard::ToCompactJson(root.get(member, Json::Value())) + " (expected " + want +
             ")";
  };
  auto text = [&](const char* member, const std::string& want) {
    const Json::Value& value = root.get(member, Json::Value());
    differs(member, value.isString() && value.asString() == want, want);
  };
  text("Sender", PlatformTest::kName);
  text("Receiver", expected.receiver);
  text("MsgType", "Request");
  text("ReqType", expected.reqType);
  // The trigger is dereferenced unchecked, so it must point to a package that is still alive.
  text("SessionId", expected.trigger->SessionId());
  // The type is tested before the value, so a missing member or the string "false" counts as a
  // difference and is not converted.
  const Json::Value& need = root.get("NeedResponse", Json::Value());
  differs("NeedResponse", need.isBool() && need.asBool() == expected.needResponse,
          expected.needResponse ? "true" : "false");
  const Json::Value& timeout = root.get("Timeout", Json::Value());
  differs("Timeout", timeout.isUInt() && timeout.asUInt() == expected.timeout,
          std::to_string(expected.timeout));
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "envelope differs:" << wrong;
}

PlatformTest::PlatformTest()
    : channel_(std::make_shared<FakeChannel>()), plugin_(std::make_shared<DorritPlugin>()) {
  plugin_->SetName(kName);
  plugin_->Context().SetDefaultChannel(channel_);
}

PlatformTest::~PlatformTest() {
  // Members are destroyed after this body, so the channel still exists while the plugin stops.
  if (plugin_) plugin_->Stop();
}

void PlatformTest::Dispatch(const Package& package) {
  Parameter result;
  // The result is dropped on return; what a test can look at is the channel and the plugin's
  // state.
  plugin_->OnEvent(package, package.GetParameter(),
                   package.NeedResponse() ? &result : nullptr);
}

Json::Value PlatformTest::Query(const Json::Value& members) {
  Package request = MakeRequest("Business_HomepageApp", "Query", members, true);
  Parameter result;
  plugin_->OnQuery(request, request.GetParameter(), &result);
  return result.GetValue();
}

std::vector<std::string> PlatformTest::SentSummary() const {
  std::vector<std::string> summary;
  for (const Package& package : channel_->Sent()) summary.push_back(Describe(package));
  return summary;
}

std::vector<std::string> PlatformTest::StackItems() const {
  const auto& items = plugin_->BusinessStack().Items();
  return std::vector<std::string>(items.begin(), items.end());
}

}  // namespace platform_test
