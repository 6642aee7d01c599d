#include "wire/Json.h"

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

// A string that JsonCpp's writer puts between quotes as it is: printable
// ASCII without quote or backslash.
bool PlainText(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"' || c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

void AppendQuoted(const char* begin, const char* end, std::string* out) {
  if (PlainText(begin, end)) {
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

// A reader for the plain texts the bus carries: objects, arrays, strings
// without escapes, integers of up to 18 digits, true, false and null, with
// JSON's white space between them. It builds the very value JsonCpp's
// reader builds for such a text (a later duplicate key wins, integers are
// Int), in fewer steps and allocations. Anything else (an escape, a
// fraction, a comment, a trailing comma, a byte order mark, text after the
// value, an error, deep nesting) makes it give up, and JsonCpp's reader
// reads the text instead, with its own results and reports.
class PlainReader {
 public:
  PlainReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool Read(Json::Value* out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    return p_ == end_;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Literal(const char* word, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // The string's bytes between its quotes; p_ is on the opening quote.
  bool String(const char** begin, const char** end) {
    const char* q = p_ + 1;
    const char* close = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
    if (!close || std::memchr(q, '\\', static_cast<size_t>(close - q))) return false;
    *begin = q;
    *end = close;
    p_ = close + 1;
    return true;
  }

  bool Number(Json::Value* out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    const char* digits = p_;
    Json::LargestInt n = 0;
    // Past 18 digits the number is not ours (JsonCpp's reader takes it); stop adding so the
    // sum cannot overflow.
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (p_ - digits < 18) n = n * 10 + (*p_ - '0');
      ++p_;
    }
    const size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || count > 18 || (*digits == '0' && (count > 1 || negative))) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    (void)start;
    *out = Json::Value(negative ? -n : n);
    return true;
  }

  bool Value(Json::Value* out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return Object(out, depth + 1);
      case '[': return Array(out, depth + 1);
      case '"': {
        const char* b = nullptr;
        const char* e = nullptr;
        if (!String(&b, &e)) return false;
        *out = Json::Value(b, e);
        return true;
      }
      case 't': return Literal("true", 4) && (*out = Json::Value(true), true);
      case 'f': return Literal("false", 5) && (*out = Json::Value(false), true);
      case 'n': return Literal("null", 4) && (*out = Json::Value(), true);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Number(out);
        return false;
    }
  }

  bool Object(Json::Value* out, int depth) {
    if (depth > kMaxDepth) return false;
    *out = Json::Value(Json::objectValue);
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      const char* b = nullptr;
      const char* e = nullptr;
      if (!String(&b, &e)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      Json::Value member;
      if (!Value(&member, depth)) return false;
      MemberSlot(*out, b, e) = std::move(member);
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Array(Json::Value* out, int depth) {
    if (depth > kMaxDepth) return false;
    *out = Json::Value(Json::arrayValue);
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Json::Value item;
      if (!Value(&item, depth)) return false;
      out->append(std::move(item));
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool ParseJsonText(const std::string& text, Json::Value* out, std::string* errors) {
  bool ok = false;
  try {
    Json::Value plain;
    if (PlainReader(text.data(), text.data() + text.size()).Read(&plain)) {
      *out = std::move(plain);
      errors->clear();
      return true;
    }
    std::unique_ptr<Json::CharReader> reader = ReaderPool().Take();
    ok = reader->parse(text.data(), text.data() + text.size(), out, errors);
    ReaderPool().Give(std::move(reader));  // a reader that threw is not given back
  } catch (const std::exception& e) {
    *errors = e.what();
  }
  // A text that does not read whole (cut, or nested beyond the reader's depth
  // limit) leaves nothing behind: a half-read value is never acted on.
  if (!ok) *out = Json::Value();
  return ok;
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
