/*
 * Turns a request into its response by swapping the two ends, and maps application names to bus
 * names and back by one fixed prefix.
 */
#include "wire/Protocol.h"

#include "wire/Json.h"

#include <cstring>

namespace TavrinBoard::wire {

const char kBusinessPrefix[] = "Business_";

namespace {
const size_t kBusinessPrefixLength = sizeof(kBusinessPrefix) - 1;  // 9
}  // namespace

void MakeResponseOf(Json::Value& package, const std::string& requestSender,
                    const std::string& requestReceiver) {
  // Indexing by name needs an object or a null, which becomes an object; anything else is left
  // untouched.
  if (!package.isNull() && !package.isObject()) return;
  package["MsgType"] = "Response";
  package["Sender"] = requestReceiver;
  package["Receiver"] = requestSender.empty() ? std::string("All") : requestSender;
}

Json::Value MakeSuccessResponse(const Json::Value& request) {
  Json::Value r = request.isObject() ? request : Json::Value(Json::objectValue);
  MakeResponseOf(r, Text(request, "Sender"), Text(request, "Receiver"));
  r["Result"] = "Success";
  return r;
}

std::string BusinessName(const std::string& app) {
  // compare looks at no more than nine characters, so a shorter name such as Bus is simply unequal
  // and gets the prefix.
  if (app == "All" || app.compare(0, kBusinessPrefixLength, kBusinessPrefix) == 0) return app;
  return kBusinessPrefix + app;
}

std::string AppName(const std::string& busName) {
  if (busName.compare(0, kBusinessPrefixLength, kBusinessPrefix) == 0) {
    return busName.substr(kBusinessPrefixLength);
  }
  return busName;
}

}  // namespace TavrinBoard::wire
