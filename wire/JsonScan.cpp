#include "wire/JsonScan.h"

#include "wire/JsonTokens.h"

#include <cstring>

namespace TavrinBoard::wire {

namespace {

// Longer number texts are left to the full reader, which may refuse values
// beyond a double's range; so are exponents of more than two digits.
constexpr size_t kMaxNumberLength = 32;
constexpr ptrdiff_t kMaxExponentDigits = 2;

// Takes the tokens of one text and keeps the routing members of its
// top-level object; refuses whatever the full reader might read otherwise.
class RouteConsumer {
 public:
  explicit RouteConsumer(RouteFields* fields) : fields_(fields) {}

  bool Token(const JsonToken& t) {
    if (t.depth == 0 && t.kind != JsonToken::kBeginObject && t.kind != JsonToken::kEndObject) {
      return false;  // no object
    }
    if (t.escaped && !DecodeJsonString<std::string>(t.InnerBegin(), t.InnerEnd(), nullptr)) {
      return false;  // an escape the full reader takes its own way
    }
    if (t.kind == JsonToken::kInteger || t.kind == JsonToken::kReal) return PlainNumber(t);
    if (t.depth != 1) return true;
    if (t.kind == JsonToken::kKey) {
      field_ = Field(t);
      if (field_) field_->clear();  // the last occurrence counts
      return true;
    }
    if (t.kind == JsonToken::kString && field_) {
      DecodeJsonString(t.InnerBegin(), t.InnerEnd(), field_);
    }
    field_ = nullptr;  // a value of another type leaves the member ""
    return true;
  }

 private:
  static bool PlainNumber(const JsonToken& t) {
    if (static_cast<size_t>(t.end - t.begin) > kMaxNumberLength) return false;
    for (const char* p = t.begin; p != t.end; ++p) {
      if (*p != 'e' && *p != 'E') continue;
      ++p;
      if (p != t.end && (*p == '+' || *p == '-')) ++p;
      return t.end - p <= kMaxExponentDigits;
    }
    return true;
  }

  // The member of fields_ the key token names, or null.
  std::string* Field(const JsonToken& t) {
    std::string decoded;
    const char* begin = t.InnerBegin();
    const char* end = t.InnerEnd();
    if (t.escaped) {
      DecodeJsonString(begin, end, &decoded);
      begin = decoded.data();
      end = begin + decoded.size();
    }
    const size_t n = static_cast<size_t>(end - begin);
    auto is = [&](const char* name) { return std::strlen(name) == n && std::memcmp(name, begin, n) == 0; };
    if (is("Sender")) return &fields_->sender;
    if (is("Receiver")) return &fields_->receiver;
    if (is("ReqType")) return &fields_->reqType;
    if (is("MsgType")) return &fields_->msgType;
    if (is("Sequence")) return &fields_->sequence;
    return nullptr;
  }

  RouteFields* fields_;
  std::string* field_ = nullptr;
};

}  // namespace

bool ScanRouteFields(const std::string& text, RouteFields* out) {
  RouteFields fields;
  RouteConsumer consumer(&fields);
  if (!ReadJsonTokens(text.data(), text.data() + text.size(), consumer)) return false;
  *out = std::move(fields);
  return true;
}

}  // namespace TavrinBoard::wire
