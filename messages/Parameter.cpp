#include "messages/Parameter.h"

#include <memory>
#include <sstream>

namespace TavrinBoard {

namespace {

// The builder is only read after its one-time set-up, so threads may share
// it; each call makes its own writer. (No thread_local with a destructor:
// in a DLL with the static MinGW runtime such a thread crashes on exit.)
// It is never destroyed: threads of a plugin that the host did not stop may
// still write packages while the process's exit destructors run.
const Json::StreamWriterBuilder& CompactBuilder() {
  static const Json::StreamWriterBuilder* const builder = [] {
    auto* b = new Json::StreamWriterBuilder;
    (*b)["indentation"] = "";
    return b;
  }();
  return *builder;
}

}  // namespace

std::string ToCompactJson(const Json::Value& value) {
  try {
    return Json::writeString(CompactBuilder(), value);
  } catch (const std::exception&) {
    return "null";
  }
}

std::string JsonAsString(const Json::Value& value) {
  try {
    switch (value.type()) {
      case Json::nullValue: return {};
      case Json::stringValue:
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
      case Json::booleanValue: return value.asString();
      default: return {};  // objects and arrays have no text form
    }
  } catch (const std::exception&) {
    return {};
  }
}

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
    return &holder[key];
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
