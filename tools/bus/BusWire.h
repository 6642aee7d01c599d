// The bus as the client tools see it: JSON texts, sequence numbers, the
// packages a client builds, and router addresses. Pure functions; nothing
// here touches a socket. Frames are cut and made by tools/common/FrameReader.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace dorrit_bus {

// One line, no spaces, keys in byte order, non-ASCII as \u escapes.
std::string CompactJson(const Json::Value& value);
// Two-space indentation, for people.
std::string IndentedJson(const Json::Value& value);
// Strict enough for protocol texts: comments are not collected. Never throws.
bool ParseJson(const std::string& text, Json::Value* out, std::string* error);

// Six decimal digits, "100001" to "999999", from the system's random source.
std::string GenSequence();

// Lenient member reads that never throw (a package from a peer may hold any shape).
std::string Text(const Json::Value& object, const char* key);
bool Flag(const Json::Value& object, const char* key);
const Json::Value& Member(const Json::Value& object, const char* key);

// The bus name of an application: "All" and names already starting with
// "Business_" stay as they are, anything else gets the prefix.
std::string BusinessName(const std::string& app);
// The application name of a bus name: without a leading "Business_".
std::string AppName(const std::string& busName);

// The registration that opens every connection: Sequence, Receiver
// "Platform", SessionId (name + six digits), Sender, MsgType "Request",
// Timeout 5, ReqType "RegTrace"; no NeedResponse and no Parameter.
Json::Value MakeRegistration(const std::string& name);

// A new request with its own Sequence and SessionId (sender + six digits).
// Timeout is `timeout` when a response is wanted, else 0.
Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const Json::Value& parameter,
                        bool needResponse, unsigned timeout);

// The answer to a request: a copy with Sender and Receiver swapped ("All"
// when the request had no Sender), MsgType "Response" and Result "Success".
Json::Value MakeSuccessResponse(const Json::Value& request);

// A router address: "tcp://" host ":" port, or "sock://" and the path of a
// file whose first word is such a TCP address.
enum class AddressKind { Invalid = 0, Tcp = 1, File = 2 };
struct Address {
  AddressKind kind = AddressKind::Invalid;
  std::string host;  // Tcp
  uint16_t port = 0; // Tcp
  std::string path;  // File
};
// Host: 0.0.0.0, or four dotted numbers without leading zeros (1-255,
// 0-255, 0-255, 1-254); port 1-65535 without leading zeros; lower-case scheme.
Address ParseAddress(const std::string& text);
// The first whitespace-delimited word of the file, or "" when there is none.
std::string ReadAddressFile(const std::string& path);

}  // namespace dorrit_bus
