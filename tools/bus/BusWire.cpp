#include "BusWire.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>

namespace dorrit_bus {

// ---------------------------------------------------------------- JSON

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

std::string IndentedJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value value;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
    ok = false;
  }
  if (!ok) {
    if (error) {
      // The reader's text spans lines ("* Line 1, Column 2\n  Missing ...");
      // make it one line for reports.
      error->clear();
      bool space = false;
      for (char ch : errors) {
        if (ch == '\n' || ch == '\r' || ch == ' ' || ch == '\t' || ch == '*') {
          space = !error->empty();
          continue;
        }
        if (space) *error += ' ';
        space = false;
        *error += ch;
      }
      if (error->empty()) *error = "not a JSON text";
    }
    return false;
  }
  *out = std::move(value);
  return true;
}

std::string GenSequence() {
  static std::mutex mutex;
  static std::random_device device;
  uint32_t v = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    try {
      v = device();
    } catch (...) {
      v = 0;
    }
  }
  return std::to_string(v % 899999u + 100001u);
}

const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value null;
  if (!object.isObject()) return null;
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : null;
}

std::string Text(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (v.isString()) return v.asString();
  if (v.isNull() || v.isObject() || v.isArray()) return "";
  try {
    return v.asString();
  } catch (...) {
    return "";
  }
}

bool Flag(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}

std::string BusinessName(const std::string& app) {
  static const std::string prefix = "Business_";
  if (app == "All" || app.compare(0, prefix.size(), prefix) == 0) return app;
  return prefix + app;
}

std::string AppName(const std::string& busName) {
  static const std::string prefix = "Business_";
  if (busName.compare(0, prefix.size(), prefix) == 0) return busName.substr(prefix.size());
  return busName;
}

// ---------------------------------------------------------------- packages

Json::Value MakeRegistration(const std::string& name) {
  Json::Value p(Json::objectValue);
  p["Sequence"] = "SEQ" + GenSequence();
  p["Receiver"] = "Platform";
  p["SessionId"] = name + GenSequence();
  p["Sender"] = name;
  p["MsgType"] = "Request";
  p["Timeout"] = Json::UInt(5);
  p["ReqType"] = "RegTrace";
  return p;
}

Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const Json::Value& parameter,
                        bool needResponse, unsigned timeout) {
  Json::Value p(Json::objectValue);
  p["SessionId"] = sender + GenSequence();
  p["Sequence"] = "SEQ" + GenSequence();
  p["Sender"] = sender;
  p["Receiver"] = receiver.empty() ? std::string("All") : receiver;
  p["NeedResponse"] = needResponse;
  p["MsgType"] = "Request";
  p["ReqType"] = reqType;
  p["Timeout"] = Json::UInt(needResponse ? timeout : 0u);
  p["Parameter"] = parameter;
  return p;
}

Json::Value MakeSuccessResponse(const Json::Value& request) {
  Json::Value r = request.isObject() ? request : Json::Value(Json::objectValue);
  const std::string sender = Text(request, "Sender");
  r["Sender"] = Text(request, "Receiver");
  r["Receiver"] = sender.empty() ? std::string("All") : sender;
  r["MsgType"] = "Response";
  r["Result"] = "Success";
  return r;
}

// ---------------------------------------------------------------- addresses

namespace {

// A decimal number without leading zeros within [lo, hi].
bool Number(const std::string& s, unsigned lo, unsigned hi, unsigned* out) {
  if (s.empty() || s.size() > 5) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool Host(const std::string& host) {
  if (host == "0.0.0.0") return true;
  static const unsigned lo[4] = {1, 0, 0, 1};
  static const unsigned hi[4] = {255, 255, 255, 254};
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = part < 3 ? host.find('.', start) : host.size();
    if (dot == std::string::npos) return false;
    unsigned v = 0;
    if (!Number(host.substr(start, dot - start), lo[part], hi[part], &v)) return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

Address ParseAddress(const std::string& text) {
  Address a;
  if (text.find_first_of("\r\n") != std::string::npos) return a;
  static const std::string tcp = "tcp://", sock = "sock://";
  if (text.compare(0, sock.size(), sock) == 0) {
    a.kind = AddressKind::File;
    a.path = text.substr(sock.size());
    return a;
  }
  if (text.compare(0, tcp.size(), tcp) != 0) return a;
  const std::string rest = text.substr(tcp.size());
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return a;
  unsigned port = 0;
  if (!Host(rest.substr(0, colon)) || !Number(rest.substr(colon + 1), 1, 65535, &port)) return a;
  a.kind = AddressKind::Tcp;
  a.host = rest.substr(0, colon);
  a.port = static_cast<uint16_t>(port);
  return a;
}

std::string ReadAddressFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string word;
  in >> word;
  return word;
}

}  // namespace dorrit_bus
