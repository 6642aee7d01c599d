// A shared handle to one JSON value: the payload of a package, a handler's
// input and result. Copies share the value; deep copies only where noted.
// No operation throws: a write that does not fit the value's type leaves it
// unchanged; a read that does not fit gives "" / 0 / a null Parameter.
//
// A parameter taken from a package read from a canonical text looks at its
// part of that text (kept alive with it) and answers Has, Read, ToString and
// CanonicalText from it, building the JSON value at the first Read or Root;
// Root may be written through, so after it the text no longer counts.
#pragma once

#include "wire/JsonIndex.h"

#include <json/json.h>

#include <memory>
#include <string>
#include <string_view>

namespace TavrinBoard {

class Parameter {
 public:
  Parameter();                            // new null value
  explicit Parameter(const Json::Value& value);  // holds a copy
  explicit Parameter(Json::Value&& value);       // holds the value, moved in
  // The value of a canonical JSON text (wire/JsonIndex.h); source keeps
  // the text's bytes alive as long as the parameter needs them.
  static Parameter FromText(std::shared_ptr<const void> source, std::string_view text);

  // The value, writable (then the held text no longer counts).
  Json::Value& Root() const;
  // The value for reading; nothing is inserted, the held text still counts.
  const Json::Value& Read() const;
  Json::Value GetValue() const { return Read(); }  // copy
  std::string ToString() const;                     // compact ASCII JSON
  // The text ToString() returns when it is held as read, else empty; not
  // NUL-terminated.
  std::string_view CanonicalText() const;
  // True when the value is an object with a member key; nothing is inserted.
  bool Has(const char* key) const;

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

  // When no other handle shares the value: makes it null again, keeping
  // the handle's memory for its next use, and returns true. False (nothing
  // changed) otherwise.
  bool ClearIfAlone();

 private:
  friend class Package;
  struct Data;
  explicit Parameter(std::shared_ptr<Data> data);
  std::shared_ptr<Data> data_;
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
