// The pieces of a package that every side of the bus makes the same way:
// sequence numbers and session ids, the registration that opens a
// connection, requests, the response made from a request, and the bus names
// of applications. Any thread.
#pragma once

#include <json/json.h>

#include <string>

namespace TavrinBoard::wire {

// Six decimal digits, "100001" to "999999", from the system's cryptographic
// source (os/Random.h); "100001" when no randomness is available. *holderLost
// (when given) tells that the source lost its release holder (see os/Random.h).
std::string GenSequence(bool* holderLost = nullptr);
// A fresh Sequence: "SEQ" and six digits.
std::string NewSequence();
// A fresh SessionId of sender: its name and six digits, nothing between.
std::string NewSessionId(const std::string& sender);

// The registration that opens every connection: Sequence, Receiver
// "Platform", SessionId (name + six digits), Sender, MsgType "Request",
// Timeout 5, ReqType "RegTrace"; no NeedResponse and no Parameter.
Json::Value MakeRegistration(const std::string& name);

// A new request with its own Sequence and SessionId (sender + six digits).
// Receiver "All" when receiver is empty; Timeout is `timeout` when a
// response is wanted, else 0.
Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const Json::Value& parameter,
                        bool needResponse, unsigned timeout);

// Turns package (a copy of a request, an object or null) into the request's
// response: MsgType "Response", Sender = the request's receiver, Receiver =
// the request's sender, or "All" when that is empty. Other members stay.
void MakeResponseOf(Json::Value& package, const std::string& requestSender,
                    const std::string& requestReceiver);
// The answer to a request: a copy with the ends swapped as above and
// Result "Success".
Json::Value MakeSuccessResponse(const Json::Value& request);

// The prefix of every application's plugin name on the bus.
extern const char kBusinessPrefix[];  // "Business_"
// The bus name of an application: "All" and names already starting with
// "Business_" stay as they are, anything else gets the prefix.
std::string BusinessName(const std::string& app);
// The application name of a bus name: without a leading "Business_".
std::string AppName(const std::string& busName);

}  // namespace TavrinBoard::wire
