/*
 * Holds one message as a JSON value and turns it to and from text. Getters look a field up without
 * inserting and pass it to the lenient conversions in Parameter.cpp, while setters go through
 * JsonMember, which may add the member. Copies point at the same value, so a write or a Parse
 * through one copy shows in the others; the channel number is kept per copy.
 */
#include "messages/Package.h"

#include "logging/Log.h"
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

namespace TavrinBoard {

namespace {

// The member key, or null when absent (or when root is no object); the
// lookup never inserts.
const Json::Value& Field(const Json::Value& root, const char* key) {
  return wire::Member(root, key);
}

std::string ReadText(const Json::Value& root, const char* key) {
  return JsonAsString(Field(root, key));
}

}  // namespace

Package::Package() : value_(std::make_shared<Json::Value>()) {}

Package Package::Clone() const {
  // The new package has its own value, so assigning through the pointer duplicates the tree;
  // assigning value_ itself would only share it.
  Package copy;
  *copy.value_ = *value_;
  return copy;
}

std::string Package::SessionId() const { return ReadText(*value_, "SessionId"); }
std::string Package::Sequence() const { return ReadText(*value_, "Sequence"); }
std::string Package::Sender() const { return ReadText(*value_, "Sender"); }
std::string Package::Receiver() const { return ReadText(*value_, "Receiver"); }
std::string Package::MsgType() const { return ReadText(*value_, "MsgType"); }
std::string Package::ReqType() const { return ReadText(*value_, "ReqType"); }
std::string Package::Result() const { return ReadText(*value_, "Result"); }
std::string Package::ErrCode() const { return ReadText(*value_, "ErrCode"); }
std::string Package::ErrMsg() const { return ReadText(*value_, "ErrMsg"); }

bool Package::NeedResponse() const { return JsonAsBool(Field(*value_, "NeedResponse")); }

uint32_t Package::Timeout() const { return JsonAsUInt(Field(*value_, "Timeout")); }

Parameter Package::GetParameter() const { return Parameter(Field(*value_, "Parameter")); }

void Package::SetParameter(const Parameter& parameter) {
  Json::Value copy = parameter.GetValue();
  if (Json::Value* m = JsonMember(*value_, "Parameter")) *m = std::move(copy);
}

void Package::Set(const char* key, const std::string& text) {
  // A null pointer means the held value is neither null nor an object, such as an array; the write
  // is then dropped silently.
  if (Json::Value* m = JsonMember(*value_, key)) *m = text;
}

// Pass text as an explicit std::string: a bare literal converts to bool before std::string and
// would land here, storing true.
void Package::Set(const char* key, bool flag) {
  if (Json::Value* m = JsonMember(*value_, key)) *m = flag;
}

void Package::SetUInt(const char* key, uint32_t number) {
  if (Json::Value* m = JsonMember(*value_, key)) *m = Json::Value(static_cast<Json::UInt>(number));
}

bool Package::Empty() const {
  const Json::Value& v = *value_;
  if (v.isNull()) return true;
  // Scalars fall through to false, so 0 or an empty string counts as content.
  if (v.isObject() || v.isArray()) return v.empty();
  return false;
}

// The old value goes before reading starts, so a failed parse loses the earlier message too;
// channelId_ stays.
std::pair<bool, std::string> Package::Parse(const std::string& text) {
  *value_ = Json::Value();
  std::string errors;
  const bool ok = wire::ParseJsonText(text, value_.get(), &errors);
  return {ok, errors};
}

std::string Package::ToString() const { return wire::CompactJson(*value_); }

std::string Package::ToPacket() const { return wire::MakeFrame(ToString()); }

std::string Package::GenSequence() {
  bool holderLost = false;
  std::string digits = wire::GenSequence(&holderLost);
  if (holderLost) LOG_ERROR("TavrinBoard::Package::GenSequence() throw an exception!");
  return digits;
}

}  // namespace TavrinBoard
