#include "wire/Protocol.h"

#include "wire/Json.h"

#include "os/Random.h"

#include <cstdint>
#include <cstring>

namespace TavrinBoard::wire {

const char kBusinessPrefix[] = "Business_";

namespace {
const size_t kBusinessPrefixLength = sizeof(kBusinessPrefix) - 1;  // 9
}  // namespace

std::string GenSequence() {
  uint32_t v = 0;
  if (!os::RandomBytes(&v, sizeof v)) v = 0;
  return std::to_string(v % 899999u + 100001u);
}

std::string NewSequence() { return "SEQ" + GenSequence(); }

std::string NewSessionId(const std::string& sender) { return sender + GenSequence(); }

Json::Value MakeRegistration(const std::string& name) {
  Json::Value p(Json::objectValue);
  p["Sequence"] = NewSequence();
  p["Receiver"] = "Platform";
  p["SessionId"] = NewSessionId(name);
  p["Sender"] = name;
  p["MsgType"] = "Request";
  p["Timeout"] = Json::UInt(5);
  p["ReqType"] = "RegTrace";
  return p;
}

Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const Json::Value& parameter,
                        bool needResponse, unsigned timeout) {
  Json::Value p(Json::objectValue);
  p["SessionId"] = NewSessionId(sender);
  p["Sequence"] = NewSequence();
  p["Sender"] = sender;
  p["Receiver"] = receiver.empty() ? std::string("All") : receiver;
  p["NeedResponse"] = needResponse;
  p["MsgType"] = "Request";
  p["ReqType"] = reqType;
  p["Timeout"] = Json::UInt(needResponse ? timeout : 0u);
  p["Parameter"] = parameter;
  return p;
}

void MakeResponseOf(Json::Value& package, const std::string& requestSender,
                    const std::string& requestReceiver) {
  if (!package.isNull() && !package.isObject()) return;
  package["MsgType"] = "Response";
  package["Sender"] = requestReceiver;
  package["Receiver"] = requestSender.empty() ? std::string("All") : requestSender;
}

Json::Value MakeSuccessResponse(const Json::Value& request) {
  Json::Value r = request.isObject() ? request : Json::Value(Json::objectValue);
  MakeResponseOf(r, Text(request, "Sender"), Text(request, "Receiver"));
  r["Result"] = "Success";
  return r;
}

std::string BusinessName(const std::string& app) {
  if (app == "All" || app.compare(0, kBusinessPrefixLength, kBusinessPrefix) == 0) return app;
  return kBusinessPrefix + app;
}

std::string AppName(const std::string& busName) {
  if (busName.compare(0, kBusinessPrefixLength, kBusinessPrefix) == 0) {
    return busName.substr(kBusinessPrefixLength);
  }
  return busName;
}

}  // namespace TavrinBoard::wire
