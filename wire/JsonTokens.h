// The one tokenizer of plain JSON texts: it walks a text once and hands
// each token to a consumer, which builds a value from them (wire/Json.cpp),
// picks the routing members (wire/JsonScan.cpp) or indexes a package's
// top-level members (wire/JsonIndex.h). Pure code; any thread.
//
// What it reads is strict JSON within bounds: objects, arrays, strings
// (escapes checked for form only: the consumer decodes them if it wants),
// numbers in JSON's grammar, true, false, null, and JSON's white space
// between them, at most kMaxJsonDepth containers deep, and nothing after the
// value. Anything else (a comment, a trailing comma, a raw control byte in a
// string, a byte order mark, text after the value) ends the walk with false:
// such a text is left to JsonCpp's reader, which has its own rules.
#pragma once

#include <cstddef>
#include <cstring>

namespace TavrinBoard::wire {

// Containers deeper than this make the tokenizer give up.
constexpr int kMaxJsonDepth = 64;

struct JsonToken {
  enum Kind : unsigned char {
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    kKey,      // a member's name
    kString,
    kInteger,  // a number without fraction or exponent
    kReal,     // a number with either
    kTrue,
    kFalse,
    kNull,
  };
  Kind kind;
  // The token's bytes: a string's or key's with their quotes, a container's
  // bracket, a number's or literal's text.
  const char* begin;
  const char* end;
  // A string or key with a backslash escape in it.
  bool escaped;
  // Containers open around the token (the whole text's value: 0; a
  // container's own brackets count outside it).
  int depth;

  // A string's or key's bytes between its quotes.
  const char* InnerBegin() const { return begin + 1; }
  const char* InnerEnd() const { return end - 1; }
};

// Walks [begin, end) and calls consumer.Token(const JsonToken&) -> bool for
// every token in text order; a false from the consumer ends the walk. True
// when the whole text is one value as described above and the consumer took
// every token. Spaced() tells whether any white space was skipped.
template <class Consumer>
class JsonTokenizer {
 public:
  JsonTokenizer(const char* begin, const char* end, Consumer& consumer)
      : p_(begin), end_(end), consumer_(consumer) {}

  bool Read() {
    SkipSpace();
    if (!Value(0)) return false;
    SkipSpace();
    return p_ == end_;
  }

  bool Spaced() const { return spaced_; }

 private:
  void SkipSpace() {
    const char* start = p_;
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    if (p_ != start) spaced_ = true;
  }

  bool Emit(JsonToken::Kind kind, const char* begin, const char* end, int depth,
            bool escaped = false) {
    return consumer_.Token(JsonToken{kind, begin, end, escaped, depth});
  }

  static bool Hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // A string at p_ (on its quote), up to and with its closing quote.
  bool String(bool* escaped) {
    const char* p = p_ + 1;
    *escaped = false;
    for (;;) {
      // Plain runs are most of a text: look for the next quote or backslash.
      while (p != end_ && *p != '"' && *p != '\\') {
        if (static_cast<unsigned char>(*p) < 0x20) return false;
        ++p;
      }
      if (p == end_) return false;
      if (*p == '"') {
        p_ = p + 1;
        return true;
      }
      *escaped = true;
      if (++p == end_) return false;
      switch (*p) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++p;
          break;
        case 'u':
          if (end_ - p < 5 || !Hex(p[1]) || !Hex(p[2]) || !Hex(p[3]) || !Hex(p[4])) return false;
          p += 5;
          break;
        default: return false;
      }
    }
  }

  bool Digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool Number(int depth) {
    const char* start = p_;
    bool integer = true;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!Digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    return Emit(integer ? JsonToken::kInteger : JsonToken::kReal, start, p_, depth);
  }

  bool Word(const char* word, size_t n, JsonToken::Kind kind, int depth) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    const char* start = p_;
    p_ += n;
    return Emit(kind, start, p_, depth);
  }

  bool Value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': {
        const char* start = p_;
        bool escaped = false;
        return String(&escaped) && Emit(JsonToken::kString, start, p_, depth, escaped);
      }
      case 't': return Word("true", 4, JsonToken::kTrue, depth);
      case 'f': return Word("false", 5, JsonToken::kFalse, depth);
      case 'n': return Word("null", 4, JsonToken::kNull, depth);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return Number(depth);
        return false;
    }
  }

  bool Object(int depth) {
    if (depth >= kMaxJsonDepth) return false;
    if (!Emit(JsonToken::kBeginObject, p_, p_ + 1, depth)) return false;
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return Emit(JsonToken::kEndObject, p_ - 1, p_, depth);
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      const char* start = p_;
      bool escaped = false;
      if (!String(&escaped) || !Emit(JsonToken::kKey, start, p_, depth + 1, escaped)) return false;
      SkipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return Emit(JsonToken::kEndObject, p_ - 1, p_, depth);
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Array(int depth) {
    if (depth >= kMaxJsonDepth) return false;
    if (!Emit(JsonToken::kBeginArray, p_, p_ + 1, depth)) return false;
    ++p_;
    SkipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return Emit(JsonToken::kEndArray, p_ - 1, p_, depth);
    }
    for (;;) {
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return Emit(JsonToken::kEndArray, p_ - 1, p_, depth);
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  const char* p_;
  const char* end_;
  Consumer& consumer_;
  bool spaced_ = false;
};

// Walks [begin, end) with consumer; see JsonTokenizer.
template <class Consumer>
bool ReadJsonTokens(const char* begin, const char* end, Consumer& consumer, bool* spaced = nullptr) {
  JsonTokenizer<Consumer> tokenizer(begin, end, consumer);
  const bool ok = tokenizer.Read();
  if (spaced) *spaced = tokenizer.Spaced();
  return ok;
}

// A string's bytes that JsonCpp's writer puts between quotes as they are:
// printable ASCII without quote or backslash.
inline bool PlainJsonText(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"' || c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

// The bytes of a string's inside [begin, end) with its escapes decoded,
// appended to *out (when not null). False for an escape that is left to
// JsonCpp's reader: \u0000 and any surrogate (JsonCpp pairs them its way).
// The escapes are well formed (the tokenizer checked them).
template <class Text>
bool DecodeJsonString(const char* begin, const char* end, Text* out) {
  const char* run = begin;
  const char* p = begin;
  auto hex = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
  };
  while (p != end) {
    if (*p != '\\') {
      ++p;
      continue;
    }
    if (out) out->append(run, p);
    ++p;
    char decoded = 0;
    switch (*p) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      default: {  // 'u' and four hex digits
        const unsigned code = (hex(p[1]) << 12) | (hex(p[2]) << 8) | (hex(p[3]) << 4) | hex(p[4]);
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (out) {
          if (code < 0x80) {
            out->push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
        }
        p += 5;
        run = p;
        continue;
      }
    }
    if (out) out->push_back(decoded);
    ++p;
    run = p;
  }
  if (out) out->append(run, p);
  return true;
}

}  // namespace TavrinBoard::wire
