// One message of the plugin protocol: a shared JSON object plus the number of
// the channel it came in on. Copies share the value; Clone() is the deep copy.
//
// Reads never write: every const operation leaves the value as it was, so a
// package that several threads only read is safe to share. A package handed
// to another thread that may write it is moved or cloned.
#pragma once

#include "messages/Parameter.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace TavrinBoard {

class Package {
 public:
  Package();  // null value, ChannelId 0

  Package Clone() const;  // deep copy, ChannelId 0
  // The held value: read-only through a const package, writable otherwise
  // (writes are seen through every copy).
  const Json::Value& Root() const { return *value_; }
  Json::Value& Root() { return *value_; }

  int32_t ChannelId() const { return channelId_; }
  void SetChannelId(int32_t id) { channelId_ = id; }

  // Field getters; they never add a member. Missing, null or unconvertible
  // values read as "", false or 0 (a package that is not an object reads the
  // same); numbers read as text give their decimal form, booleans "true" or
  // "false"; a number read as a flag is true when not 0.
  std::string SessionId() const;
  std::string Sequence() const;
  std::string Sender() const;
  std::string Receiver() const;
  std::string MsgType() const;
  std::string ReqType() const;
  std::string Result() const;
  std::string ErrCode() const;
  std::string ErrMsg() const;
  bool NeedResponse() const;
  uint32_t Timeout() const;

  // Deep copy of "Parameter" (null when absent).
  Parameter GetParameter() const;
  // "Parameter" becomes a deep copy of parameter's value.
  void SetParameter(const Parameter& parameter);

  // Field writers (the value becomes an object if it was null).
  void Set(const char* key, const std::string& text);
  void Set(const char* key, bool flag);
  void SetUInt(const char* key, uint32_t number);

  // True when the value is null or an object/array without members.
  bool Empty() const;

  // Clears the value and reads text into it; (ok, reader's error text).
  std::pair<bool, std::string> Parse(const std::string& text);

  std::string ToString() const;  // compact ASCII JSON text
  std::string ToPacket() const;  // "\n" + length + "\n" + ToString()

  // Six decimal digits, "100001" to "999999", from a cryptographic source;
  // "100001" when no randomness is available.
  static std::string GenSequence();

 private:
  std::shared_ptr<Json::Value> value_;
  int32_t channelId_ = 0;
};

}  // namespace TavrinBoard
