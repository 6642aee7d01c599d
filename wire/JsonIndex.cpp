#include "wire/JsonIndex.h"

#include "wire/Json.h"

namespace TavrinBoard::wire {

namespace {

// Takes the tokens of one text and tells whether the text is canonical;
// with an index, also records the top-level object's members.
class CanonicalConsumer {
 public:
  CanonicalConsumer(const char* base, ObjectIndex* index) : base_(base), index_(index) {}

  bool Token(const JsonToken& t) {
    switch (t.kind) {
      case JsonToken::kBeginObject:
        last_[t.depth + 1] = std::string_view();
        firstKey_[t.depth + 1] = true;
        return Value(t);
      case JsonToken::kBeginArray: return Value(t);
      case JsonToken::kEndObject:
      case JsonToken::kEndArray:
        if (index_ && t.depth == 1) Close(t.end);
        return true;
      case JsonToken::kKey: {
        if (t.escaped || !PlainJsonText(t.InnerBegin(), t.InnerEnd())) return false;
        const std::string_view key(t.InnerBegin(), static_cast<size_t>(t.InnerEnd() - t.InnerBegin()));
        // Strictly ascending: JsonCpp keeps its members in this order and
        // writes them so; a repeated name would be read once.
        if (!firstKey_[t.depth] && !(last_[t.depth] < key)) return false;
        firstKey_[t.depth] = false;
        last_[t.depth] = key;
        if (index_ && t.depth == 1) {
          if (index_->count == kMaxIndexedMembers) return false;
          IndexedMember& m = index_->members[index_->count];
          m.keyBegin = Offset(t.InnerBegin());
          m.keyLength = static_cast<uint16_t>(key.size());
        }
        return true;
      }
      case JsonToken::kString:
        return !t.escaped && PlainJsonText(t.InnerBegin(), t.InnerEnd()) && Value(t);
      case JsonToken::kInteger: {
        Json::LargestInt n = 0;
        return ReadJsonInteger(t.begin, t.end, &n) && Value(t);
      }
      case JsonToken::kReal: return false;
      case JsonToken::kTrue:
      case JsonToken::kFalse:
      case JsonToken::kNull: return Value(t);
    }
    return false;
  }

 private:
  uint16_t Offset(const char* p) const { return static_cast<uint16_t>(p - base_); }

  // A value's first token: a top-level member's value starts here.
  bool Value(const JsonToken& t) {
    if (!index_ || t.depth != 1) return true;
    IndexedMember& m = index_->members[index_->count];
    m.valueBegin = Offset(t.begin);
    m.kind = t.kind;
    if (t.kind == JsonToken::kBeginObject || t.kind == JsonToken::kBeginArray) return true;
    Close(t.end);
    return true;
  }

  // The end of a top-level member's value.
  void Close(const char* end) {
    IndexedMember& m = index_->members[index_->count];
    m.valueLength = static_cast<uint16_t>(Offset(end) - m.valueBegin);
    ++index_->count;
  }

  const char* base_;
  ObjectIndex* index_;
  std::string_view last_[kMaxJsonDepth + 2];
  bool firstKey_[kMaxJsonDepth + 2] = {};
};

bool Canonical(std::string_view text, ObjectIndex* index) {
  if (text.size() >= UINT32_MAX) return false;
  CanonicalConsumer consumer(text.data(), index);
  bool spaced = false;
  const bool read = ReadJsonTokens(text.data(), text.data() + text.size(), consumer, &spaced);
  return read && !spaced;
}

}  // namespace

const IndexedMember* ObjectIndex::Find(std::string_view text, std::string_view key) const {
  for (size_t i = 0; i < count; ++i) {
    const IndexedMember& m = members[i];
    if (text.compare(m.keyBegin, m.keyLength, key) == 0) return &m;
  }
  return nullptr;
}

bool IsCanonicalJson(std::string_view text) { return Canonical(text, nullptr); }

bool IndexCanonicalObject(std::string_view text, ObjectIndex* index) {
  index->count = 0;
  if (text.empty() || text.front() != '{' || text.size() > kMaxIndexedText) return false;
  if (Canonical(text, index)) return true;
  index->count = 0;
  return false;
}

std::string_view CanonicalAsText(std::string_view value, JsonToken::Kind kind) {
  switch (kind) {
    case JsonToken::kString: return value.substr(1, value.size() - 2);
    case JsonToken::kInteger:
    case JsonToken::kTrue:
    case JsonToken::kFalse: return value;
    default: return std::string_view();
  }
}

}  // namespace TavrinBoard::wire
