#include "messages/Parameter.h"

#include "wire/Json.h"

#include <memory>
#include <sstream>

namespace TavrinBoard {

std::string ToCompactJson(const Json::Value& value) { return wire::CompactJson(value); }

std::string JsonAsString(const Json::Value& value) { return wire::AsText(value); }

int JsonAsInt(const Json::Value& value) {
  try {
    if (value.isNull() || value.isString() || value.isObject() || value.isArray()) return 0;
    return value.asInt();
  } catch (const std::exception&) {
    return 0;  // out of range
  }
}

unsigned JsonAsUInt(const Json::Value& value) {
  try {
    if (value.isNull() || value.isString() || value.isObject() || value.isArray()) return 0;
    return value.asUInt();
  } catch (const std::exception&) {
    return 0;
  }
}

bool JsonAsBool(const Json::Value& value) {
  try {
    if (value.isNull() || value.isString() || value.isObject() || value.isArray()) return false;
    return value.asBool();
  } catch (const std::exception&) {
    return false;
  }
}

Json::Value* JsonMember(Json::Value& holder, const char* key) {
  if (!holder.isNull() && !holder.isObject()) return nullptr;
  try {
    return &wire::MemberSlot(holder, key, key + std::strlen(key));
  } catch (const std::exception&) {
    return nullptr;
  }
}

Parameter::Parameter() : value_(std::make_shared<Json::Value>()) {}
Parameter::Parameter(const Json::Value& value) : value_(std::make_shared<Json::Value>(value)) {}
Parameter::Parameter(Json::Value&& value)
    : value_(std::make_shared<Json::Value>(std::move(value))) {}

std::string Parameter::ToString() const { return ToCompactJson(*value_); }

void Parameter::Set(const std::string& key, const std::string& text) {
  if (Json::Value* m = JsonMember(*value_, key.c_str())) *m = text;
}

void Parameter::Set(const std::string& key, const char* text) {
  Set(key, std::string(text ? text : ""));
}

void Parameter::Set(const std::string& key, int number) {
  if (Json::Value* m = JsonMember(*value_, key.c_str())) *m = Json::Value(number);
}

void Parameter::Set(const std::string& key, const Parameter& other) {
  Json::Value copy = *other.value_;  // deep copy before touching our own value (other may be us)
  if (Json::Value* m = JsonMember(*value_, key.c_str())) *m = std::move(copy);
}

std::string Parameter::GetString(const std::string& key) const {
  Json::Value* m = JsonMember(*value_, key.c_str());
  return m ? JsonAsString(*m) : std::string();
}

int Parameter::GetInt(const std::string& key) const {
  Json::Value* m = JsonMember(*value_, key.c_str());
  return m ? JsonAsInt(*m) : 0;
}

Parameter Parameter::Get(const std::string& key) const {
  Json::Value* m = JsonMember(*value_, key.c_str());
  return m ? Parameter(*m) : Parameter();
}

void Parameter::Append(const std::string& text) {
  if (!value_->isNull() && !value_->isArray()) return;
  try {
    value_->append(Json::Value(text));
  } catch (const std::exception&) {
  }
}

}  // namespace TavrinBoard
