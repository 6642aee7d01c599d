/*
 * Walks a package's text once, left to right, checking it against a strict subset of JSON and
 * copying out the strings of its top-level routing members. ScanRouteFields runs one Scanner,
 * whose Document opens the outer object; Object, Array and Value then recurse through the nesting.
 * They share one cursor that only moves forward. The first false ends the whole scan, so no step
 * has to restore the cursor.
 */
#include "wire/JsonScan.h"

#include <cstddef>

namespace TavrinBoard::wire {

namespace {

// Beyond this depth the scan gives up (the full reader allows more).
constexpr int kMaxDepth = 64;
// Longer number texts are left to the full reader, which may refuse
// values beyond a double's range.
constexpr size_t kMaxNumberLength = 32;

// Holds pointers into the caller's text, which must outlive it. Good for one Document call, since
// nothing rewinds p_.
class Scanner {
 public:
  Scanner(const char* p, const char* end) : p_(p), end_(end) {}

  bool Document(RouteFields* out) {
    SkipSpaces();
    if (p_ == end_ || *p_ != '{') return false;
    if (!Object(0, out)) return false;
    SkipSpaces();
    return p_ == end_;
  }

 private:
  void SkipSpaces() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A string at p_ (on its quote); its decoded bytes into *text when not null.
  bool String(std::string* text) {
    ++p_;
    const char* run = p_;  // start of bytes copied as they are
    while (p_ != end_) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fail the control
      // character test below.
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (text) text->append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;  // the reader takes these; leave it to it
      if (c != '\\') {
        ++p_;
        continue;
      }
      // Copies the plain bytes before the backslash in one go; run restarts after the escape. For
      // ab\ncd this appends ab, then a line feed, then cd at the closing quote.
      if (text) text->append(run, p_);
      if (++p_ == end_) return false;
      char decoded = 0;
      switch (*p_) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
          if (end_ - p_ < 5) return false;
          unsigned code = 0;
          for (int i = 1; i <= 4; ++i) {
            const int h = Hex(p_[i]);
            if (h < 0) return false;
            code = code * 16 + static_cast<unsigned>(h);
          }
          // Half of a surrogate pair means nothing alone and pairs are not combined here; a zero
          // code is left to the reader too.
          if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
          if (text) {
            if (code < 0x80) {
              *text += static_cast<char>(code);
            } else if (code < 0x800) {
              *text += static_cast<char>(0xC0 | (code >> 6));
              *text += static_cast<char>(0x80 | (code & 0x3F));
            } else {
              *text += static_cast<char>(0xE0 | (code >> 12));
              *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
              *text += static_cast<char>(0x80 | (code & 0x3F));
            }
          }
          p_ += 5;
          run = p_;
          continue;
        }
        default: return false;
      }
      if (text) *text += decoded;
      ++p_;
      run = p_;
    }
    return false;
  }

  bool Digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool Number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in 012 the number ends after the 0 and the caller then refuses
    // the 1.
    if (*p_ == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exponent = p_;
      // With an exponent of at most 99 and at most 32 characters in all, a value stays below
      // 1e131, well inside a double's range.
      if (!Digits() || p_ - exponent > 2) return false;
    }
    return static_cast<size_t>(p_ - start) <= kMaxNumberLength;
  }

  bool Word(const char* word) {
    for (; *word; ++word, ++p_) {
      if (p_ == end_ || *p_ != *word) return false;
    }
    return true;
  }

  // A value at p_; a string's bytes into *text (when not null), *isString
  // tells whether it was one.
  bool Value(int depth, std::string* text, bool* isString) {
    if (p_ == end_) return false;
    *isString = false;
    switch (*p_) {
      case '"': *isString = true; return String(text);
      // Null fields keep a nested Sender from being taken for a routing member.
      case '{': return Object(depth + 1, nullptr);
      case '[': return Array(depth + 1);
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Number();
        return false;
    }
  }

  bool Array(int depth) {
    // Bounds the recursion, and so the stack use: the outer object is depth 0, thus 64 more levels
    // fit inside it.
    if (depth > kMaxDepth) return false;
    ++p_;
    SkipSpaces();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      SkipSpaces();
      bool isString = false;
      if (!Value(depth, nullptr, &isString)) return false;
      SkipSpaces();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // The member of *fields a top-level key names, or null.
  static std::string* Field(RouteFields* fields, const std::string& key) {
    if (!fields) return nullptr;
    if (key == "Sender") return &fields->sender;
    if (key == "Receiver") return &fields->receiver;
    if (key == "ReqType") return &fields->reqType;
    if (key == "MsgType") return &fields->msgType;
    if (key == "Sequence") return &fields->sequence;
    return nullptr;
  }

  // An object at p_; with fields (the top level) its routing members.
  bool Object(int depth, RouteFields* fields) {
    if (depth > kMaxDepth) return false;
    ++p_;
    SkipSpaces();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      SkipSpaces();
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!String(fields ? &key : nullptr)) return false;
      SkipSpaces();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpaces();
      std::string* field = Field(fields, key);
      // String appends, so an earlier value must go first: "Sender":"A" followed by "Sender":5
      // leaves an empty sender.
      if (field) field->clear();  // the last occurrence counts
      bool isString = false;
      if (!Value(depth, field, &isString)) return false;
      if (field && !isString) field->clear();
      SkipSpaces();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// Fills a local and moves it over *out on success, so a text refused after its sender was read
// leaves *out unchanged.
bool ScanRouteFields(const std::string& text, RouteFields* out) {
  RouteFields fields;
  Scanner scanner(text.data(), text.data() + text.size());
  if (!scanner.Document(&fields)) return false;
  *out = std::move(fields);
  return true;
}

}  // namespace TavrinBoard::wire
