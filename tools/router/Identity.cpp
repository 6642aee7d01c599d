/*
 * Judges a package's Sender against the name its connection holds, and builds the reply to a
 * refused registration.
 */
#include "tools/router/Identity.h"

#include "wire/Json.h"
#include "wire/Protocol.h"

namespace dorrit_tools {

// While no name is held, an empty Sender must not count as equal to it, hence the first test; it
// gets kStamp, and a Sender such as "A" gets kForged.
SenderVerdict CheckSender(const std::string& sender, const std::string& msgType,
                          const std::string& heldName) {
  if (!heldName.empty() && sender == heldName) return SenderVerdict::kOwn;
  if (sender.empty() || (sender == "All" && msgType == "Response")) return SenderVerdict::kStamp;
  return SenderVerdict::kForged;
}

Json::Value RefusalAnswer(const Json::Value& registration, const std::string& why) {
  Json::Value response = registration.isObject() ? registration : Json::Value(Json::objectValue);
  TavrinBoard::wire::MakeResponseOf(response, TavrinBoard::wire::StringMember(registration, "Sender"),
                                    "Platform");
  response["Result"] = "Failure";
  response["ErrCode"] = kRefusedCode;
  response["ErrMsg"] = why;
  return response;
}

}  // namespace dorrit_tools
