// Who may speak on the bus: the Sender of a package against the name its
// connection holds, and the answer to a registration the name policy
// refuses. Pure.
//
// The router passes a package only under its connection's own name, as a
// message bus daemon stamps the sender:
// - Sender equal to the held name: passed as it is (kOwn);
// - Sender missing, empty or no text, or "All" on a Response (the answer to
//   a broadcast, which a plugin writes by swapping the request's Receiver
//   in): the router writes the held name in (kStamp);
// - any other Sender, "Platform" (the router's own) and another
//   connection's name among them: dropped (kForged).
#pragma once

#include <json/json.h>

#include <string>

namespace dorrit_tools {

enum class SenderVerdict { kOwn, kStamp, kForged };

SenderVerdict CheckSender(const std::string& sender, const std::string& msgType,
                          const std::string& heldName);

// ErrCode of a refused registration.
constexpr const char* kRefusedCode = "996";

// The answer to a registration the policy refused, sent before the router
// closes the connection: the registration's members, MsgType "Response",
// Sender "Platform", Receiver the name asked for, Result "Failure", ErrCode
// "996", ErrMsg `why`.
Json::Value RefusalAnswer(const Json::Value& registration, const std::string& why);

}  // namespace dorrit_tools
