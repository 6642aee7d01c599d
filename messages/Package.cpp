#include "messages/Package.h"

#include "logging/Log.h"
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

namespace TavrinBoard {

namespace {

std::string ReadText(Json::Value& root, const char* key) {
  Json::Value* m = JsonMember(root, key);
  return m ? JsonAsString(*m) : std::string();
}

}  // namespace

Package::Package() : value_(std::make_shared<Json::Value>()) {}

Package Package::Clone() const {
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

bool Package::NeedResponse() const {
  Json::Value* m = JsonMember(*value_, "NeedResponse");
  return m ? JsonAsBool(*m) : false;
}

uint32_t Package::Timeout() const {
  Json::Value* m = JsonMember(*value_, "Timeout");
  return m ? JsonAsUInt(*m) : 0;
}

Parameter Package::GetParameter() const {
  Json::Value* m = JsonMember(*value_, "Parameter");
  return m ? Parameter(*m) : Parameter();
}

void Package::SetParameter(const Parameter& parameter) {
  Json::Value copy = parameter.GetValue();
  if (Json::Value* m = JsonMember(*value_, "Parameter")) *m = std::move(copy);
}

void Package::Set(const char* key, const std::string& text) {
  if (Json::Value* m = JsonMember(*value_, key)) *m = text;
}

void Package::Set(const char* key, bool flag) {
  if (Json::Value* m = JsonMember(*value_, key)) *m = flag;
}

void Package::SetUInt(const char* key, uint32_t number) {
  if (Json::Value* m = JsonMember(*value_, key)) *m = Json::Value(static_cast<Json::UInt>(number));
}

bool Package::Empty() const {
  const Json::Value& v = *value_;
  if (v.isNull()) return true;
  if (v.isObject() || v.isArray()) return v.empty();
  return false;
}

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
