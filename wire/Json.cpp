#include "wire/Json.h"

#include "wire/JsonTokens.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace TavrinBoard::wire {

namespace {

// The builders are only read after their one-time set-up, so threads may
// share them; each call makes its own writer. (No thread_local with a
// destructor: in a DLL with the static MinGW runtime such a thread crashes
// on exit.)
Json::StreamWriterBuilder MakeBuilder(const char* indentation) {
  Json::StreamWriterBuilder b;
  b["indentation"] = indentation;
  return b;
}

const Json::StreamWriterBuilder& Builder(const char* indentation) {
  static const Json::StreamWriterBuilder compact = MakeBuilder("");
  static const Json::StreamWriterBuilder indented = MakeBuilder("  ");
  return *indentation ? indented : compact;
}

// Compact writers and their streams, kept for reuse: making a JsonCpp writer
// and a string stream costs more than writing a small package. Taken and
// given back under a lock, so any thread may use them. A static object like
// the builders, so a plugin that is unloaded frees them.
struct CompactWriter {
  std::unique_ptr<Json::StreamWriter> writer{Builder("").newStreamWriter()};
  std::ostringstream out;
};

class CompactWriters {
 public:
  std::unique_ptr<CompactWriter> Take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!idle_.empty()) {
        std::unique_ptr<CompactWriter> w = std::move(idle_.back());
        idle_.pop_back();
        return w;
      }
    }
    return std::make_unique<CompactWriter>();
  }
  void Give(std::unique_ptr<CompactWriter> w) {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(w));
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex lock_;
  std::vector<std::unique_ptr<CompactWriter>> idle_;
};

CompactWriters& Writers() {
  static CompactWriters writers;
  return writers;
}

// JsonCpp's compact text of value, from a reused writer.
std::string WrittenByJsonCpp(const Json::Value& value) {
  std::unique_ptr<CompactWriter> w = Writers().Take();
  w->writer->write(value, &w->out);
  std::string text = w->out.str();
  w->out.str(std::string());
  w->out.clear();
  Writers().Give(std::move(w));  // a writer that threw is not given back
  return text;
}

void AppendQuoted(const char* begin, const char* end, std::string* out) {
  if (PlainJsonText(begin, end)) {
    out->push_back('"');
    out->append(begin, end);
    out->push_back('"');
  } else {
    *out += WrittenByJsonCpp(Json::Value(begin, end));
  }
}

template <class Number>
void AppendNumber(Number n, std::string* out) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out->append(digits, r.ptr);
}

// The compact text, byte for byte as JsonCpp's writer with the settings of
// Builder("") makes it (keys in their byte order, "," and ":" without
// spaces), written straight into out: no stream, no list of member names.
// What it does not write itself (a string or key that needs escapes, a
// real number) it asks JsonCpp's writer for. False, with out unchanged in
// meaning, for a value that carries comments (JsonCpp writes them).
bool AppendCompact(const Json::Value& value, std::string* out) {
  if (value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
      value.hasComment(Json::commentAfter)) {
    return false;
  }
  switch (value.type()) {
    case Json::nullValue: *out += "null"; return true;
    case Json::intValue: AppendNumber(value.asLargestInt(), out); return true;
    case Json::uintValue: AppendNumber(value.asLargestUInt(), out); return true;
    case Json::booleanValue: *out += value.asBool() ? "true" : "false"; return true;
    case Json::realValue: *out += WrittenByJsonCpp(value); return true;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) AppendQuoted(begin, end, out);
      return true;
    }
    case Json::arrayValue: {
      const Json::ArrayIndex size = value.size();
      if (size == 0) {
        *out += "[]";
        return true;
      }
      out->push_back('[');
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (i > 0) out->push_back(',');
        if (!AppendCompact(value[i], out)) return false;
      }
      out->push_back(']');
      return true;
    }
    case Json::objectValue: {
      if (value.empty()) {
        *out += "{}";
        return true;
      }
      out->push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        const char* keyEnd = nullptr;
        const char* key = it.memberName(&keyEnd);
        AppendQuoted(key, keyEnd, out);
        out->push_back(':');
        if (!AppendCompact(*it, out)) return false;
      }
      out->push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

std::string CompactJson(const Json::Value& value) {
  try {
    std::string text;
    text.reserve(512);
    if (AppendCompact(value, &text)) return text;
    return WrittenByJsonCpp(value);
  } catch (const std::exception&) {
    return "null";
  }
}

void AppendCompactJson(const Json::Value& value, std::string* out) {
  const size_t mark = out->size();
  try {
    if (AppendCompact(value, out)) return;
    out->resize(mark);
    *out += WrittenByJsonCpp(value);
  } catch (const std::exception&) {
    out->resize(mark);
    *out += "null";
  }
}

void AppendJsonString(const char* begin, const char* end, std::string* out) {
  try {
    AppendQuoted(begin, end, out);
  } catch (const std::exception&) {
    *out += "\"\"";
  }
}

std::string IndentedJson(const Json::Value& value) {
  try {
    return Json::writeString(Builder("  "), value);
  } catch (const std::exception&) {
    return "null";
  }
}

namespace {

// The reader settings, made once and then only read (newCharReader is a
// const call), so every thread may share them.
Json::CharReaderBuilder MakeReaderBuilder() {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  return b;
}

// Readers kept for reuse, as the writers above: making one costs a few
// allocations, more than the parse of a small package needs besides. A
// JsonCpp reader starts each parse afresh.
class Readers {
 public:
  std::unique_ptr<Json::CharReader> Take() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!idle_.empty()) {
        std::unique_ptr<Json::CharReader> r = std::move(idle_.back());
        idle_.pop_back();
        return r;
      }
    }
    static const Json::CharReaderBuilder builder = MakeReaderBuilder();
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }
  void Give(std::unique_ptr<Json::CharReader> r) {
    std::lock_guard<std::mutex> guard(lock_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(r));
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  std::mutex lock_;
  std::vector<std::unique_ptr<Json::CharReader>> idle_;
};

Readers& ReaderPool() {
  static Readers readers;
  return readers;
}

}  // namespace

const char* PackageKey(const char* begin, const char* end) {
  static const char* const kKeys[] = {"ErrCode",   "ErrMsg",   "MsgType",  "NeedResponse",
                                      "Parameter", "ReqType",  "Receiver", "Result",
                                      "Sender",    "Sequence", "SessionId", "Timeout"};
  const size_t n = static_cast<size_t>(end - begin);
  for (const char* key : kKeys) {
    if (std::strlen(key) == n && std::memcmp(key, begin, n) == 0) return key;
  }
  return nullptr;
}

Json::Value& MemberSlot(Json::Value& object, const char* begin, const char* end) {
  if (const char* key = PackageKey(begin, end)) return object[Json::StaticString(key)];
  return *object.demand(begin, end);
}

namespace {

// Builds, from the tokens of a plain text, the very value JsonCpp's reader
// builds for it (a later duplicate key wins, integers are Int, escapes
// decoded as JsonCpp decodes them), in fewer steps and allocations. It takes
// strings with or without escapes, integers of up to 18 digits, true, false
// and null; anything else (a fraction or exponent, -0, \u0000 or a
// surrogate escape, and whatever the tokenizer refuses) makes it give up,
// and JsonCpp's reader reads the text instead, with its own results and
// reports.
class ValueBuilder {
 public:
  explicit ValueBuilder(Json::Value* root) : root_(root) {}

  bool Token(const JsonToken& t) {
    switch (t.kind) {
      case JsonToken::kBeginObject: return Open(Json::objectValue);
      case JsonToken::kBeginArray: return Open(Json::arrayValue);
      case JsonToken::kEndObject:
      case JsonToken::kEndArray: --top_; return true;
      case JsonToken::kKey:
        keyBegin_ = t.InnerBegin();
        keyEnd_ = t.InnerEnd();
        if (t.escaped) {
          key_.clear();
          if (!DecodeJsonString(keyBegin_, keyEnd_, &key_)) return false;
          keyBegin_ = key_.data();
          keyEnd_ = keyBegin_ + key_.size();
        }
        return true;
      case JsonToken::kString: {
        if (!t.escaped) {
          Slot() = Json::Value(t.InnerBegin(), t.InnerEnd());
          return true;
        }
        std::string text;
        if (!DecodeJsonString(t.InnerBegin(), t.InnerEnd(), &text)) return false;
        Slot() = Json::Value(text);
        return true;
      }
      case JsonToken::kInteger: {
        Json::LargestInt n = 0;
        if (!ReadJsonInteger(t.begin, t.end, &n)) return false;
        Slot() = Json::Value(n);
        return true;
      }
      case JsonToken::kReal: return false;
      case JsonToken::kTrue: Slot() = Json::Value(true); return true;
      case JsonToken::kFalse: Slot() = Json::Value(false); return true;
      case JsonToken::kNull: Slot() = Json::Value(); return true;
    }
    return false;
  }

 private:
  // Where the next value goes: the root, the next item of the open array or
  // the member named by the last key of the open object.
  Json::Value& Slot() {
    if (top_ < 0) return *root_;
    Json::Value& container = *open_[top_];
    if (container.isArray()) return container.append(Json::Value());
    return MemberSlot(container, keyBegin_, keyEnd_);
  }

  bool Open(Json::ValueType type) {
    Json::Value& slot = Slot();
    slot = Json::Value(type);
    open_[++top_] = &slot;  // a map node's value stays where it is
    return true;
  }

  Json::Value* root_;
  Json::Value* open_[kMaxJsonDepth + 1] = {};
  int top_ = -1;
  const char* keyBegin_ = nullptr;
  const char* keyEnd_ = nullptr;
  std::string key_;
};

}  // namespace

bool ReadJsonInteger(const char* begin, const char* end, Json::LargestInt* out) {
  const bool negative = begin != end && *begin == '-';
  const char* digits = negative ? begin + 1 : begin;
  const ptrdiff_t count = end - digits;
  if (count <= 0 || count > 18 || (negative && *digits == '0')) return false;
  Json::LargestInt n = 0;
  for (const char* p = digits; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
  }
  *out = negative ? -n : n;
  return true;
}

bool ReadPlainJson(const char* begin, const char* end, Json::Value* out) {
  Json::Value value;
  ValueBuilder builder(&value);
  if (!ReadJsonTokens(begin, end, builder)) return false;
  *out = std::move(value);
  return true;
}

namespace {

bool ReadJsonRange(const char* begin, const char* end, Json::Value* out, std::string* errors) {
  bool ok = false;
  try {
    if (ReadPlainJson(begin, end, out)) {
      errors->clear();
      return true;
    }
    std::unique_ptr<Json::CharReader> reader = ReaderPool().Take();
    ok = reader->parse(begin, end, out, errors);
    ReaderPool().Give(std::move(reader));  // a reader that threw is not given back
  } catch (const std::exception& e) {
    *errors = e.what();
  }
  // A text that does not read whole (cut, or nested beyond the reader's depth
  // limit) leaves nothing behind: a half-read value is never acted on.
  if (!ok) *out = Json::Value();
  return ok;
}

}  // namespace

bool ParseJsonText(const std::string& text, Json::Value* out, std::string* errors) {
  return ReadJsonRange(text.data(), text.data() + text.size(), out, errors);
}

bool ReadJsonView(std::string_view text, Json::Value* out) {
  std::string errors;
  return ReadJsonRange(text.data(), text.data() + text.size(), out, &errors);
}

bool ParseJson(const std::string& text, Json::Value* out, std::string* error) {
  std::string errors;
  Json::Value value;
  if (ParseJsonText(text, &value, &errors)) {
    *out = std::move(value);
    return true;
  }
  if (error) {
    *error = OneLineReport(errors);
    if (error->empty()) *error = "not a JSON text";
  }
  return false;
}

std::string OneLineReport(const std::string& report) {
  std::string line;
  bool space = false;
  for (char ch : report) {
    if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t' || ch == '*') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += ch;
  }
  return line;
}

std::string AsText(const Json::Value& value) {
  try {
    switch (value.type()) {
      case Json::stringValue:
      case Json::intValue:
      case Json::uintValue:
      case Json::realValue:
      case Json::booleanValue: return value.asString();
      default: return {};  // null, objects and arrays have no text form
    }
  } catch (const std::exception&) {
    return {};
  }
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value null;
  if (!object.isObject()) return null;
  const Json::Value* found = object.find(key, key + std::strlen(key));
  return found ? *found : null;
}

std::string Text(const Json::Value& object, const char* key) { return AsText(Member(object, key)); }

std::string StringMember(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isString() ? v.asString() : std::string();
}

bool Flag(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}

}  // namespace TavrinBoard::wire
