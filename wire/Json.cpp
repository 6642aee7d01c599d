#include "wire/Json.h"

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

}  // namespace

std::string CompactJson(const Json::Value& value) {
  try {
    std::unique_ptr<CompactWriter> w = Writers().Take();
    w->writer->write(value, &w->out);
    std::string text = w->out.str();
    w->out.str(std::string());
    w->out.clear();
    Writers().Give(std::move(w));  // a writer that threw is not given back
    return text;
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

// The reader settings, made once and then only read (newCharReader is a
// const call), so every thread may share them.
static Json::CharReaderBuilder MakeReaderBuilder() {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  return b;
}

bool ParseJsonText(const std::string& text, Json::Value* out, std::string* errors) {
  static const Json::CharReaderBuilder builder = MakeReaderBuilder();
  bool ok = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(text.data(), text.data() + text.size(), out, errors);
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
