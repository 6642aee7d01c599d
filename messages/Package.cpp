#include "messages/Package.h"

#include "messages/ParameterData.h"

#include "logging/Log.h"
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/JsonIndex.h"
#include "wire/Protocol.h"

#include <atomic>
#include <exception>
#include <cstring>
#include <mutex>

namespace TavrinBoard {

// What copies of a package share. While fromText holds, text is the
// package's content (canonical, indexed) and value is built from it at the
// first Value() (under buildLock, so readers on several threads may ask at
// once); a write builds it, ends fromText and goes to value.
namespace {

// A received text, kept in the package's own block when it is short (most
// are), so a received package costs one allocation.
class HeldText {
 public:
  static constexpr size_t kLocal = 400;

  HeldText() { local_[0] = '\0'; }

  void Assign(std::string_view text) {
    char* to = local_;
    if (text.size() >= kLocal) {
      heap_.reset(new char[text.size() + 1]);
      to = heap_.get();
    } else {
      heap_.reset();
    }
    std::memcpy(to, text.data(), text.size());
    to[text.size()] = '\0';
    size_ = text.size();
  }
  void Clear() {
    heap_.reset();
    size_ = 0;
    local_[0] = '\0';
  }
  const char* data() const { return heap_ ? heap_.get() : local_; }
  size_t size() const { return size_; }
  operator std::string_view() const { return std::string_view(data(), size_); }

 private:
  size_t size_ = 0;
  std::unique_ptr<char[]> heap_;
  char local_[kLocal];
};

}  // namespace

struct Package::Data {
  HeldText text;
  wire::ObjectIndex index;
  bool fromText = false;
  std::atomic<bool> built{true};
  std::mutex buildLock;
  Json::Value value;
  // The parameter handed out first looks at its text from here (held by
  // an aliasing handle of this block); later ones have blocks of their own.
  std::atomic<bool> parameterTaken{false};
  Parameter::Data parameter;
};

namespace {

// The member key, or null when absent (or when root is no object); the
// lookup never inserts.
const Json::Value& Field(const Json::Value& root, const char* key) {
  return wire::Member(root, key);
}

std::string_view ValueText(std::string_view text, const wire::IndexedMember& m) {
  return text.substr(m.valueBegin, m.valueLength);
}

// The text form of a held member, as the getters give it.
std::string_view MemberText(std::string_view text, const wire::IndexedMember* m) {
  return m ? wire::CanonicalAsText(ValueText(text, *m), m->kind) : std::string_view();
}

}  // namespace

Package::Package() : data_(std::make_shared<Data>()) {
  // One block with its shared count: within the sizes the allocator keeps
  // per thread.
  static_assert(sizeof(Data) <= 1000, "a received package's block grew");
}

const wire::IndexedMember* Package::TextMember(const char* key) const {
  return data_->index.Find(data_->text, key);
}

const Json::Value& Package::Value() const {
  // A canonical text always reads; JsonCpp's reader is the fallback of the
  // fallback.
  Data& d = *data_;
  return BuildValueOnce(d.built, d.buildLock, d.text, d.value);
}

const Json::Value& Package::Root() const { return Value(); }

Json::Value& Package::Root() {
  Value();
  Data& d = *data_;
  d.fromText = false;  // the caller may write: the text no longer tells
  return d.value;
}

Package Package::Clone() const {
  Package copy;
  const Data& d = *data_;
  if (d.fromText) {
    copy.data_->text.Assign(d.text);
    copy.data_->index = d.index;
    copy.data_->fromText = true;
    copy.data_->built.store(false, std::memory_order_relaxed);
  } else {
    copy.data_->value = Value();
  }
  return copy;
}

#define PACKAGE_TEXT_GETTER(Name)                                                \
  std::string Package::Name() const {                                            \
    if (data_->fromText) return std::string(MemberText(data_->text, TextMember(#Name))); \
    return JsonAsString(Field(Value(), #Name));                                  \
  }
PACKAGE_TEXT_GETTER(SessionId)
PACKAGE_TEXT_GETTER(Sequence)
PACKAGE_TEXT_GETTER(Sender)
PACKAGE_TEXT_GETTER(Receiver)
PACKAGE_TEXT_GETTER(MsgType)
PACKAGE_TEXT_GETTER(ReqType)
PACKAGE_TEXT_GETTER(Result)
PACKAGE_TEXT_GETTER(ErrCode)
PACKAGE_TEXT_GETTER(ErrMsg)
#undef PACKAGE_TEXT_GETTER

bool Package::FieldIs(const char* key, std::string_view text) const {
  if (data_->fromText) return MemberText(data_->text, TextMember(key)) == text;
  const Json::Value& field = Field(Value(), key);
  if (field.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!field.getString(&begin, &end)) return text.empty();
    return std::string_view(begin, static_cast<size_t>(end - begin)) == text;
  }
  return JsonAsString(field) == text;
}

bool Package::NeedResponse() const {
  if (data_->fromText) {
    const wire::IndexedMember* m = TextMember("NeedResponse");
    if (!m) return false;
    // A canonical integer is 0 only as "0".
    if (m->kind == wire::JsonToken::kInteger) return ValueText(data_->text, *m) != "0";
    return m->kind == wire::JsonToken::kTrue;
  }
  return JsonAsBool(Field(Value(), "NeedResponse"));
}

uint32_t Package::Timeout() const {
  if (data_->fromText) {
    const wire::IndexedMember* m = TextMember("Timeout");
    if (!m) return 0;
    if (m->kind == wire::JsonToken::kTrue) return 1;
    if (m->kind != wire::JsonToken::kInteger) return 0;
    const std::string_view digits = ValueText(data_->text, *m);
    Json::LargestInt n = 0;
    if (!wire::ReadJsonInteger(digits.data(), digits.data() + digits.size(), &n)) return 0;
    return n < 0 || n > static_cast<Json::LargestInt>(UINT32_MAX) ? 0 : static_cast<uint32_t>(n);
  }
  return JsonAsUInt(Field(Value(), "Timeout"));
}

Parameter Package::GetParameter() const {
  if (data_->fromText) {
    const wire::IndexedMember* m = TextMember("Parameter");
    if (!m) return Parameter();
    if (!data_->parameterTaken.exchange(true, std::memory_order_acq_rel)) {
      data_->parameter.Hold(nullptr, ValueText(data_->text, *m));
      return Parameter(std::shared_ptr<Parameter::Data>(data_, &data_->parameter));
    }
    return Parameter::FromText(std::shared_ptr<const void>(data_, data_->text.data()),
                               ValueText(data_->text, *m));
  }
  return Parameter(Field(Value(), "Parameter"));
}

void Package::SetParameter(const Parameter& parameter) {
  Json::Value copy = parameter.GetValue();
  if (Json::Value* m = JsonMember(Root(), "Parameter")) *m = std::move(copy);
}

void Package::Set(const char* key, const std::string& text) {
  if (Json::Value* m = JsonMember(Root(), key)) *m = text;
}

void Package::Set(const char* key, bool flag) {
  if (Json::Value* m = JsonMember(Root(), key)) *m = flag;
}

void Package::SetUInt(const char* key, uint32_t number) {
  if (Json::Value* m = JsonMember(Root(), key)) *m = Json::Value(static_cast<Json::UInt>(number));
}

bool Package::Empty() const {
  if (data_->fromText) return data_->index.count == 0;
  const Json::Value& v = Value();
  if (v.isNull()) return true;
  if (v.isObject() || v.isArray()) return v.empty();
  return false;
}

std::pair<bool, std::string> Package::Parse(const std::string& text) {
  // Copies and parameters taken before keep what they hold (a parameter
  // may look into the old text).
  if (data_.use_count() != 1) data_ = std::make_shared<Data>();
  Data& d = *data_;
  d.parameter.Reset();
  d.parameterTaken.store(false, std::memory_order_relaxed);
  d.value = Json::Value();
  d.built.store(true, std::memory_order_relaxed);
  d.fromText = false;
  if (wire::IndexCanonicalObject(text, &d.index)) {
    d.text.Assign(text);
    d.fromText = true;
    d.built.store(false, std::memory_order_relaxed);
    return {true, std::string()};
  }
  d.text.Clear();
  std::string errors;
  const bool ok = wire::ParseJsonText(text, &d.value, &errors);
  return {ok, errors};
}

std::string Package::ToString() const {
  if (data_->fromText) return std::string(data_->text);
  return wire::CompactJson(Value());
}

std::string_view Package::CanonicalText() const {
  return data_->fromText ? std::string_view(data_->text) : std::string_view();
}

std::string Package::ToPacket() const { return wire::MakeFrame(ToString()); }

bool Package::AppendAnswerText(const AnswerMembers& answer, std::string* out) const {
  const Data& d = *data_;
  if (!d.fromText) return false;
  const std::string_view text = d.text;
  // The ends as wire::MakeResponseOf makes them, from the text forms.
  const std::string_view sender = MemberText(text, TextMember("Receiver"));
  std::string_view receiver = MemberText(text, TextMember("Sender"));
  if (receiver.empty()) receiver = "All";

  // What is put over the request's members, in byte order of the names.
  struct Over {
    const char* key;
    enum { kText, kString, kValue } how;
    std::string_view text;
    const Json::Value* value;
  };
  Over over[7];
  size_t n = 0;
  if (answer.errCode) over[n++] = {"ErrCode", Over::kString, answer.errCode, nullptr};
  if (answer.errMsg) over[n++] = {"ErrMsg", Over::kString, *answer.errMsg, nullptr};
  over[n++] = {"MsgType", Over::kString, "Response", nullptr};
  if (answer.parameter) over[n++] = {"Parameter", Over::kValue, {}, answer.parameter};
  over[n++] = {"Receiver", Over::kString, receiver, nullptr};
  if (answer.result) over[n++] = {"Result", Over::kString, answer.result, nullptr};
  over[n++] = {"Sender", Over::kString, sender, nullptr};

  const size_t mark = out->size();
  try {
    out->push_back('{');
    bool first = true;
    auto member = [&](std::string_view key) {
      if (!first) out->push_back(',');
      first = false;
      out->push_back('"');
      out->append(key.data(), key.size());
      out->append("\":", 2);
    };
    auto put = [&](const Over& o) {
      member(o.key);
      if (o.how == Over::kValue) {
        wire::AppendCompactJson(*o.value, out);
      } else {
        wire::AppendJsonString(o.text.data(), o.text.data() + o.text.size(), out);
      }
    };
    size_t i = 0;
    size_t j = 0;
    while (i < d.index.count || j < n) {
      if (i == d.index.count) {
        put(over[j++]);
        continue;
      }
      const wire::IndexedMember& m = d.index.members[i];
      const std::string_view key = text.substr(m.keyBegin, m.keyLength);
      const int order = j == n ? -1 : key.compare(over[j].key);
      if (order < 0) {
        member(key);
        const std::string_view value = ValueText(text, m);
        out->append(value.data(), value.size());
        ++i;
      } else {
        if (order == 0) ++i;  // the request's member is replaced
        put(over[j++]);
      }
    }
    out->push_back('}');
  } catch (const std::exception&) {
    out->resize(mark);  // out of memory: the caller makes it from the value
    return false;
  }
  return true;
}

std::string Package::GenSequence() {
  bool holderLost = false;
  std::string digits = wire::GenSequence(&holderLost);
  if (holderLost) LOG_ERROR("TavrinBoard::Package::GenSequence() throw an exception!");
  return digits;
}

}  // namespace TavrinBoard
