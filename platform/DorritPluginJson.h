// Reads of event and query parameters that never insert into them and never
// throw, whatever JSON type the parameter has.
#pragma once

#include "messages/Parameter.h"
#include "wire/Json.h"

#include <json/json.h>

#include <cstring>
#include <string>

namespace dorrit_platform {

// The member key of value, or null when absent or when value is not an object.
inline const Json::Value* FindMember(const Json::Value& value, const char* key) {
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::strlen(key));
}

inline bool HasMember(const TavrinBoard::Parameter& parameter, const char* key) {
  return parameter.Has(key);
}

// A copy of the member key, null when absent.
inline Json::Value MemberOrNull(const Json::Value& value, const char* key) {
  return TavrinBoard::wire::Member(value, key);
}
inline Json::Value MemberOrNull(const TavrinBoard::Parameter& parameter, const char* key) {
  return MemberOrNull(parameter.Read(), key);
}

// String and integer reads with the lenient conversions of Parameter:
// "" / 0 when absent or unconvertible.
inline std::string StringMember(const Json::Value& value, const char* key) {
  return TavrinBoard::wire::Text(value, key);
}
inline std::string StringMember(const TavrinBoard::Parameter& parameter, const char* key) {
  return StringMember(parameter.Read(), key);
}
inline int IntMember(const Json::Value& value, const char* key) {
  const Json::Value* found = FindMember(value, key);
  return found ? TavrinBoard::JsonAsInt(*found) : 0;
}
inline int IntMember(const TavrinBoard::Parameter& parameter, const char* key) {
  return IntMember(parameter.Read(), key);
}

}  // namespace dorrit_platform
