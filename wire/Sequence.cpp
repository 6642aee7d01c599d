// The parts of the protocol that draw random numbers, in a unit of their
// own: a program that only answers and routes (the router) links no random
// source.
#include "wire/Protocol.h"

#include "os/Random.h"

#include <cstdint>

namespace TavrinBoard::wire {

std::string GenSequence(bool* holderLost) {
  uint32_t v = 0;
  if (!os::RandomBytes(&v, sizeof v, holderLost)) v = 0;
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

}  // namespace TavrinBoard::wire
