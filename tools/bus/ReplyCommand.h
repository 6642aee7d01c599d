// `dorrit-bus reply --as APP [TABLE]`: a stand-in for an application. It
// registers as the application (Business_APP) and answers the queries and
// events addressed to it, so the platform's outgoing calls (and anything
// else that asks the application) can be tried without it. Each request and
// its answer are printed on one line each.
//
// TABLE is a JSON file:
//   {"query": {KEY: VALUE, ...},
//    "event": {ACTION: PARAMETER | {"Result": "Failure", "ErrCode": C, "ErrMsg": M}, ...}}
// A query is answered with the members of "query" it asks for; an event
// with the Parameter of its action's entry (an entry with "Result" other
// than "Success" makes a failure answer); an action or a key outside the
// table gets "Success" with no Parameter, and the line says so. Without a
// table every request is answered Success with its own Parameter (an echo).
// Requests that ask for no answer are printed only.
#pragma once

#include "BusCli.h"

#include <json/json.h>

#include <ostream>
#include <string>

namespace dorrit_bus {

// The answer to a request from the table (null: echo). `note` says what of
// the request the table did not hold ("" when it held everything).
Json::Value ReplyTo(const Json::Value& request, const Json::Value& table, std::string* note);

// Reads and checks a table; false with a reason naming the file.
bool LoadReplyTable(const std::string& path, Json::Value* table, std::string* error);

int RunReply(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
