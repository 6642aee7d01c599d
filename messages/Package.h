// One message of the plugin protocol: a shared JSON object plus the number of
// the channel it came in on. Copies share the value; Clone() is the deep copy.
//
// A package read from a canonical text (the text its own writer would write:
// see wire/JsonIndex.h) keeps that text with an index of its top-level
// members and answers its field reads, its text and its parameter from it;
// the JSON value is built from the text only when Root() is asked for. A
// write (any non-const Root(), a Set) turns it into a plain value.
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
#include <string_view>
#include <utility>

namespace TavrinBoard {

namespace wire {
struct IndexedMember;
}

// The members a dispatch puts over a request's own in its answer; null
// ones are not put.
struct AnswerMembers {
  const char* result = nullptr;              // "Result"
  const char* errCode = nullptr;             // "ErrCode"
  const std::string* errMsg = nullptr;       // "ErrMsg"
  const Json::Value* parameter = nullptr;    // "Parameter"
};

class Package {
 public:
  Package();  // null value, ChannelId 0

  Package Clone() const;  // deep copy, ChannelId 0
  // The held value: read-only through a const package, writable otherwise
  // (writes are seen through every copy).
  const Json::Value& Root() const;
  Json::Value& Root();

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
  // True when the member key's text form (as the getters above give it) is
  // text; no copy is made.
  bool FieldIs(const char* key, std::string_view text) const;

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
  // Copies and parameters taken before keep what they held.
  std::pair<bool, std::string> Parse(const std::string& text);

  std::string ToString() const;  // compact ASCII JSON text
  std::string ToPacket() const;  // "\n" + length + "\n" + ToString()
  // The text ToString() returns, when the package still holds it as read
  // (a canonical text, no write since); else empty. A non-empty view ends
  // before a NUL byte. Valid while the package is not written or parsed.
  std::string_view CanonicalText() const;

  // Appends to *out the compact text of this request's answer: its own
  // members with the ends changed as wire::MakeResponseOf changes them,
  // MsgType "Response", and the members of answer put over them; the text
  // the package made that way would write. False, with nothing appended,
  // when the package holds no canonical text: the answer is then made from
  // the value.
  bool AppendAnswerText(const AnswerMembers& answer, std::string* out) const;

  // Six decimal digits, "100001" to "999999", from a cryptographic source;
  // "100001" when no randomness is available.
  static std::string GenSequence();

 private:
  struct Data;
  // The member key of the held text, or null (only while it holds one).
  const wire::IndexedMember* TextMember(const char* key) const;
  // The value, built from the text at the first call.
  const Json::Value& Value() const;

  std::shared_ptr<Data> data_;
  int32_t channelId_ = 0;
};

}  // namespace TavrinBoard
