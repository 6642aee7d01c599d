// Package parsing followed by every getter, the parameter, the deep copy and
// the text forms. Checks: nothing throws; the text is compact plain ASCII
// and reads back to the same text; the frame holds the text behind its
// length and cuts back to it; a clone is independent of its source.
#include "FuzzSupport.h"

#include "wire/JsonIndex.h"
#include "wire/JsonScan.h"
#include "wire/Protocol.h"
#include "wire/StringBuf.h"
#include "wire/Json.h"
#include "messages/Package.h"

#include <exception>
#include <memory>
#include <string>

using TavrinBoard::Package;

namespace {

void ReadEveryField(const Package& p) {
  (void)p.SessionId();
  (void)p.Sequence();
  (void)p.Sender();
  (void)p.Receiver();
  (void)p.MsgType();
  (void)p.ReqType();
  (void)p.Result();
  (void)p.ErrCode();
  (void)p.ErrMsg();
  (void)p.NeedResponse();
  (void)p.Timeout();
  (void)p.GetParameter().ToString();
  (void)p.Empty();
}

// The answer written from a held text is the answer made from the value.
void CheckAnswerText(const Package& request, const Json::Value& value) {
  Json::Value parameter(Json::objectValue);
  parameter["CurrentApp"] = request.Sender();
  const std::string message = "Action [" + request.Receiver() + "] is not defined";
  TavrinBoard::AnswerMembers members;
  members.result = "Failure";
  members.errCode = "999";
  members.errMsg = &message;
  members.parameter = &parameter;
  std::string written;
  FUZZ_CHECK(request.AppendAnswerText(members, &written), "held text gave no answer");
  Json::Value answer = value;
  TavrinBoard::wire::MakeResponseOf(answer, TavrinBoard::wire::Text(value, "Sender"),
                                    TavrinBoard::wire::Text(value, "Receiver"));
  answer["Result"] = "Failure";
  answer["ErrCode"] = "999";
  answer["ErrMsg"] = message;
  answer["Parameter"] = parameter;
  FUZZ_CHECK(written == TavrinBoard::wire::CompactJson(answer),
             "answer from the text differs from the answer from the value: " + written.substr(0, 300));
}

void CheckText(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u < 0x80, "non-ASCII byte in the text");
    FUZZ_CHECK(c != '\n' && c != '\r', "line break in the compact text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (dorrit_fuzz::QuietLogs(), true);
  (void)quiet;
  const std::string input(reinterpret_cast<const char*>(data), size);

  Package p;
  const auto parsed = p.Parse(input);
  // The bus's reader reads what JsonCpp's reader reads, to the same value.
  {
    Json::CharReaderBuilder jsoncpp;
    jsoncpp["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(jsoncpp.newCharReader());
    Json::Value theirs;
    std::string errors;
    bool ok = false;
    try {
      ok = reader->parse(input.data(), input.data() + input.size(), &theirs, &errors);
    } catch (const std::exception&) {
      ok = false;
    }
    FUZZ_CHECK(ok == parsed.first, "read where JsonCpp does not, or the other way round");
    FUZZ_CHECK(!ok || theirs == p.Root(), "read otherwise than JsonCpp reads it");
    // A text taken as canonical is JsonCpp's own writing of what it reads,
    // so it may stand for that writing (log lines, answers).
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    if (TavrinBoard::wire::IsCanonicalJson(input)) {
      FUZZ_CHECK(ok && Json::writeString(writer, theirs) == input,
                 "canonical text is not JsonCpp's writing of its value");
    }
    if (!p.CanonicalText().empty()) {
      FUZZ_CHECK(p.CanonicalText() == input, "held text is not the text read");
      CheckAnswerText(p, theirs);
    }
  }
  // The router's scan, where it is sure, agrees with the full reading.
  TavrinBoard::wire::RouteFields fields;
  if (TavrinBoard::wire::ScanRouteFields(input, &fields)) {
    namespace w = TavrinBoard::wire;
    const Json::Value& root = p.Root();
    FUZZ_CHECK(parsed.first && root.isObject(), "scanned as an object, read otherwise");
    FUZZ_CHECK(fields.sender == w::StringMember(root, "Sender") &&
                   fields.receiver == w::StringMember(root, "Receiver") &&
                   fields.reqType == w::StringMember(root, "ReqType") &&
                   fields.msgType == w::StringMember(root, "MsgType") &&
                   fields.sequence == w::StringMember(root, "Sequence"),
               "scanned members differ from the read ones");
  }
  const Package source = p.Clone();
  const std::string before = source.ToString();
  ReadEveryField(p);

  // The getters may have added null members; the text reflects the package as it is now.
  const std::string text = p.ToString();
  CheckText(text);
  // The bus's own compact writer makes JsonCpp's text, byte for byte.
  {
    Json::StreamWriterBuilder jsoncpp;
    jsoncpp["indentation"] = "";
    FUZZ_CHECK(text == Json::writeString(jsoncpp, p.Root()),
               "compact text differs from JsonCpp's: " + text.substr(0, 300));
  }
  const std::string frame = p.ToPacket();
  FUZZ_CHECK(frame == "\n" + std::to_string(text.size()) + "\n" + text, "frame is not header + text");

  TavrinBoard::StringBuf buf;
  buf.Append(frame.data(), frame.size());
  std::string payload, discarded;
  if (text.size() <= 99999999) {
    FUZZ_CHECK(buf.TakePacket(payload, discarded), "own frame not cut");
    FUZZ_CHECK(payload == text && discarded.empty(), "own frame cut differently");
  }

  // The text reads back. Invalid UTF-8 in the input is rewritten by the JSON
  // library's writer (which may reorder the members whose names change), so
  // stability is checked from the first rewritten text on.
  Package again;
  const auto reparsed = again.Parse(text);
  if (parsed.first) {
    FUZZ_CHECK(reparsed.first, "own text does not read back: " + reparsed.second);
    const std::string second = again.ToString();
    Package third;
    FUZZ_CHECK(third.Parse(second).first, "rewritten text does not read back");
    FUZZ_CHECK(third.ToString() == second,
               "text changes on a second reading: " + second.substr(0, 300) + " -> " + third.ToString().substr(0, 300));
  }

  // The clone taken before the getters ran saw none of their insertions.
  FUZZ_CHECK(source.ToString() == before, "clone changed with its source");
  ReadEveryField(source);
  Package shared = source;
  shared.Set("Receiver", std::string("All"));
  if (source.Root().isObject() || source.Root().isNull()) {
    FUZZ_CHECK(source.Receiver() == "All", "a copy does not share the value");
  }
  return 0;
}
