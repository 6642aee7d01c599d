/*
 * Keeps a JSON value behind shared handles, either as a built value or as a view of canonical text
 * that is turned into a value on demand. Hold chooses the form: an object that indexes stays text,
 * anything else is read at once. Read builds the value through BuildValueOnce and leaves the text
 * in force, while Root also ends the text's authority because its caller may write. The keyed
 * setters and getters go through Root and JsonMember, so they work on the built value.
 */
#include "messages/Parameter.h"

#include "messages/ParameterData.h"

#include "wire/Json.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace TavrinBoard {

std::string ToCompactJson(const Json::Value& value) { return wire::CompactJson(value); }

std::string JsonAsString(const Json::Value& value) { return wire::AsText(value); }

int JsonAsInt(const Json::Value& value) {
  try {
    // Strings are not parsed: "12" gives 0, while the number 12 gives 12.
    if (value.isNull() || value.isString() || value.isObject() || value.isArray()) return 0;
    return value.asInt();
  } catch (const std::exception&) {
    return 0;  // out of range
  }
}

unsigned JsonAsUInt(const Json::Value& value) {
  try {
    if (value.isNull() || value.isString() || value.isObject() || value.isArray()) return 0;
    // asUInt throws for a negative number, so -1 ends in the catch as 0.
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

Parameter::Parameter() : data_(std::make_shared<Data>()) {}
Parameter::Parameter(const Json::Value& value) : data_(std::make_shared<Data>()) {
  data_->value = value;
}
Parameter::Parameter(Json::Value&& value) : data_(std::make_shared<Data>()) {
  data_->value = std::move(value);
}

Parameter Parameter::FromText(std::shared_ptr<const void> source, std::string_view text) {
  Parameter p;
  p.data_->Hold(std::move(source), text);
  return p;
}

Parameter::Parameter(std::shared_ptr<Data> data) : data_(std::move(data)) {}

void Parameter::Data::Hold(std::shared_ptr<const void> keep, std::string_view held) {
  // An object is indexed for Has; any other value is read at once.
  if (!held.empty() && held.front() == '{' && wire::IndexCanonicalObject(held, &index)) {
    // The text is only a view, so its owner is kept with it. On the path below, the value owns its
    // content and keep is let go on return.
    source = std::move(keep);
    text = held;
    indexed = true;
    fromText.store(true, std::memory_order_relaxed);
    built.store(false, std::memory_order_relaxed);
    return;
  }
  Json::Value read;
  // Text that does not read leaves value untouched, which is null in a fresh or reset block.
  if (wire::ReadJsonView(held, &read)) value = std::move(read);
}

void Parameter::Data::Reset() {
  value = Json::Value();
  source.reset();
  text = std::string_view();
  // The index keeps its old entries; with this flag off, Has does not consult them.
  indexed = false;
  fromText.store(false, std::memory_order_relaxed);
  built.store(true, std::memory_order_relaxed);
}

const Json::Value& Parameter::Read() const {
  Data& d = *data_;
  return BuildValueOnce(d.built, d.buildLock, d.text, d.value);
}

Json::Value& Parameter::Root() const {
  // The value must be built before the text stops counting, or the caller would write to an
  // unfilled one.
  Read();
  data_->fromText.store(false, std::memory_order_relaxed);  // the caller may write
  return data_->value;
}

std::string_view Parameter::CanonicalText() const {
  return data_->fromText.load(std::memory_order_relaxed) ? data_->text : std::string_view();
}

bool Parameter::Has(const char* key) const {
  const Data& d = *data_;
  if (d.fromText.load(std::memory_order_relaxed) && d.indexed) {
    return d.index.Find(d.text, key) != nullptr;
  }
  const Json::Value& v = Read();
  return v.isObject() && v.find(key, key + std::strlen(key)) != nullptr;
}

std::string Parameter::ToString() const {
  const std::string_view text = CanonicalText();
  // Empty can stand for "no text held" because Hold keeps only text starting with a brace.
  if (!text.empty()) return std::string(text);
  return ToCompactJson(Read());
}

void Parameter::Set(const std::string& key, const std::string& text) {
  if (Json::Value* m = JsonMember(Root(), key.c_str())) *m = text;
}

void Parameter::Set(const std::string& key, const char* text) {
  Set(key, std::string(text ? text : ""));
}

void Parameter::Set(const std::string& key, int number) {
  if (Json::Value* m = JsonMember(Root(), key.c_str())) *m = Json::Value(number);
}

void Parameter::Set(const std::string& key, const Parameter& other) {
  Json::Value copy = other.Read();  // deep copy before touching our own value (other may be us)
  if (Json::Value* m = JsonMember(Root(), key.c_str())) *m = std::move(copy);
}

std::string Parameter::GetString(const std::string& key) const {
  // Even this read goes through Root, so the held text stops counting and a later ToString writes
  // out the value.
  Json::Value* m = JsonMember(Root(), key.c_str());
  return m ? JsonAsString(*m) : std::string();
}

int Parameter::GetInt(const std::string& key) const {
  Json::Value* m = JsonMember(Root(), key.c_str());
  return m ? JsonAsInt(*m) : 0;
}

Parameter Parameter::Get(const std::string& key) const {
  Json::Value* m = JsonMember(Root(), key.c_str());
  return m ? Parameter(*m) : Parameter();
}

void Parameter::Append(const std::string& text) {
  if (!Root().isNull() && !Root().isArray()) return;
  try {
    Root().append(Json::Value(text));
  } catch (const std::exception&) {
  }
}

bool Parameter::ClearIfAlone() {
  // A handle pointing into a package's block shares that block's count, so this stays false while
  // the package still holds it.
  if (data_.use_count() != 1) return false;
  data_->Reset();
  return true;
}

}  // namespace TavrinBoard
