/*
 * Turns JSON values into text and back, reads members out of packages, builds the packages
 * themselves and translates router addresses. Member is the base of the readers: it answers with a
 * shared null for anything absent, and Text and Flag build on that, so callers can read malformed
 * packages without checking first. The Make functions fill complete envelopes, drawing their
 * numbers from GenSequence. The random device and its lock are the only state that changes between
 * calls.
 */
#include "BusWire.h"

#include "framework/ChannelAddress.h"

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

// *out changes only on success, so a caller can keep its old value when parsing fails.
bool ParseJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value value;
  bool ok = false;
  // The reader reports ordinary syntax errors by its return value, but JsonCpp throws when the
  // nesting is too deep; both end up as the same kind of failure.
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
      // Remembers a pending gap and writes it only before the next visible character. Runs shrink
      // to one space, and none is left at the start or the end.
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

// Gives six digits: the remainder is 0 to 899998, so the result runs from 100001 to 999999.
// Numbers are random and can repeat, so they don't identify a package on their own.
std::string GenSequence() {
  static std::mutex mutex;
  static std::random_device device;
  uint32_t v = 0;
  {
    // One device serves all callers, and std::random_device makes no promise about simultaneous
    // calls.
    std::lock_guard<std::mutex> lock(mutex);
    try {
      v = device();
    } catch (...) {
      // Without a working device the result is 100001.
      v = 0;
    }
  }
  return std::to_string(v % 899999u + 100001u);
}

// The reference points into the object or to the static null, so it must not outlive the object. A
// lookup doesn't add the key, unlike operator[] on a non-const value.
const Json::Value& Member(const Json::Value& object, const char* key) {
  static const Json::Value null;
  if (!object.isObject()) return null;
  const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
  return found ? *found : null;
}

// Numbers and booleans are converted, so an ErrCode of 404 reads as "404". Missing, null, object
// and array members all give the empty text and can't be told apart here.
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

// A text doesn't count, so "true" in quotes is false, while the number 1 is true.
bool Flag(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  if (v.isBool()) return v.asBool();
  if (v.isNumeric()) return v.asDouble() != 0.0;
  return false;
}

// Applying it twice changes nothing: "ChromeApp" becomes "Business_ChromeApp", which then passes
// through as it is. "All" stays bare because it addresses everyone.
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

// SessionId and Sequence draw separate numbers. The timeout argument counts only when a response
// is wanted; otherwise 0 is written.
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

// Starts from a copy of the request, so Sequence, SessionId and Parameter travel back and the
// asker can match the answer. Sender and Receiver are swapped; a request without a Sender is
// answered to "All".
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
// The plugin's own address rules (framework/ChannelAddress), so the client
// accepts exactly what a channel accepts.

Address ParseAddress(const std::string& text) {
  // Stays at its defaults when the text is neither a file nor a TCP address.
  Address a;
  const TavrinBoard::ChannelAddress parsed = TavrinBoard::ParseAddress(text);
  if (parsed.kind == TavrinBoard::kAddressFile) {
    a.kind = AddressKind::File;
    a.path = parsed.first;
  } else if (parsed.kind == TavrinBoard::kAddressTcp) {
    a.kind = AddressKind::Tcp;
    a.host = parsed.first;
    // std::stoul throws on text without a number and the cast keeps 16 bits, so this relies on the
    // parser handing over a decimal port in range.
    a.port = static_cast<uint16_t>(std::stoul(parsed.second));
  }
  return a;
}

std::string ReadAddressFile(const std::string& path) { return TavrinBoard::ReadAddressFile(path); }

}  // namespace dorrit_bus
