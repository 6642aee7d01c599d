// A shared handle to one JSON value: the payload of a package, a handler's
// input and result. Copies share the value; deep copies only where noted.
// No operation throws: a write that does not fit the value's type leaves it
// unchanged; a read that does not fit gives "" / 0 / a null Parameter.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

namespace TavrinBoard {

class Parameter {
 public:
  Parameter();                            // new null value
  explicit Parameter(const Json::Value& value);  // holds a copy
  explicit Parameter(Json::Value&& value);       // holds the value, moved in

  Json::Value& Root() const { return *value_; }
  Json::Value GetValue() const { return *value_; }  // copy
  std::string ToString() const;                     // compact ASCII JSON

  // Keyed writes; the value must be an object or null (null becomes {}).
  void Set(const std::string& key, const std::string& text);
  void Set(const std::string& key, const char* text);
  void Set(const std::string& key, int number);
  void Set(const std::string& key, const Parameter& other);  // deep copy of other

  // Keyed reads through the inserting lookup: an absent key is added as null.
  std::string GetString(const std::string& key) const;
  int GetInt(const std::string& key) const;
  Parameter Get(const std::string& key) const;  // deep copy of the member

  // Appends a string; the value must be an array or null (null becomes []).
  void Append(const std::string& text);

 private:
  std::shared_ptr<Json::Value> value_;
};

// Compact JSON text: no spaces or line breaks, keys in byte order,
// non-ASCII as \u escapes.
std::string ToCompactJson(const Json::Value& value);

// Lenient conversions used by the getters: never throw.
std::string JsonAsString(const Json::Value& value);  // null -> "", number -> decimal, bool -> "true"/"false"
int JsonAsInt(const Json::Value& value);             // null/unconvertible -> 0
bool JsonAsBool(const Json::Value& value);           // null/unconvertible -> false
unsigned JsonAsUInt(const Json::Value& value);       // null/unconvertible -> 0

// The member `key` of `holder` through the inserting lookup, or null when
// holder is neither null nor an object (then nothing is inserted).
Json::Value* JsonMember(Json::Value& holder, const char* key);

}  // namespace TavrinBoard
