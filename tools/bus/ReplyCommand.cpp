#include "ReplyCommand.h"

#include "BusClient.h"
#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/Recording.h"
#include "tools/buscore/Vocabulary.h"

#include <asio.hpp>

#include <csignal>

namespace dorrit_bus {

Json::Value ReplyTo(const Json::Value& request, const Json::Value& table, std::string* note) {
  Json::Value answer = MakeSuccessResponse(request);
  const Json::Value& asked = Member(request, "Parameter");
  note->clear();
  if (table.isNull()) {
    if (!asked.isNull()) answer["Parameter"] = asked;
    return answer;
  }
  const std::string type = Text(request, "ReqType");
  if (type == "Query") {
    const Json::Value& values = Member(table, "query");
    Json::Value out(Json::objectValue);
    std::string missing;
    if (asked.isObject())
      for (const auto& key : asked.getMemberNames()) {
        if (values.isObject() && values.isMember(key))
          out[key] = values[key];
        else
          missing += (missing.empty() ? "" : ",") + key;
      }
    answer["Parameter"] = out;
    if (!missing.empty()) *note = "not in the table: " + missing;
    return answer;
  }
  if (type == "Event") {
    const std::string action = Text(asked, "Action");
    const Json::Value& events = Member(table, "event");
    if (!events.isObject() || !events.isMember(action)) {
      *note = "no entry for " + (action.empty() ? std::string("(no Action)") : action);
      answer.removeMember("Parameter");
      return answer;
    }
    const Json::Value& entry = events[action];
    if (entry.isObject() && entry.isMember("Result") && Text(entry, "Result") != "Success") {
      answer["Result"] = Text(entry, "Result");
      answer["ErrCode"] = Text(entry, "ErrCode");
      answer["ErrMsg"] = Text(entry, "ErrMsg");
      answer.removeMember("Parameter");
      return answer;
    }
    if (!entry.isNull()) answer["Parameter"] = entry;
    return answer;
  }
  *note = "a " + (type.empty() ? std::string("request without ReqType") : type) + ", answered Success";
  return answer;
}

bool LoadReplyTable(const std::string& path, Json::Value* table, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, "a reply table", &text, error)) return false;
  Json::Value doc;
  std::string why;
  if (!ParseWholeJson(text, &doc, &why)) {
    *error = path + ": not one JSON value: " + why;
    return false;
  }
  if (!doc.isObject()) {
    *error = path + ": a reply table is a JSON object {\"query\": {...}, \"event\": {...}}";
    return false;
  }
  for (const auto& name : doc.getMemberNames()) {
    if (name != "query" && name != "event") {
      *error = path + ": unknown member \"" + name + "\"" +
               dorrit_tools::DidYouMean(name, {"query", "event"}) + " (members: query, event)";
      return false;
    }
    if (!doc[name].isObject()) {
      *error = path + ": \"" + name + "\" must be an object";
      return false;
    }
  }
  *table = std::move(doc);
  return true;
}

int RunReply(const Invocation& inv, std::ostream& out, std::ostream& err) {
  auto fail = [&](int code, const std::string& reason) {
    err << "dorrit-bus: " << reason << std::endl;
    return code;
  };
  if (inv.as.empty()) return fail(2, "reply needs --as APP: the application to stand in for");
  Json::Value table;
  std::string reason;
  if (!inv.file.empty() && !LoadReplyTable(inv.file, &table, &reason)) return fail(2, reason);
  if (inv.router.empty()) return fail(2, "no router address: use --router ADDRESS or set DORRIT_ROUTER");
  const std::string name = BusinessName(inv.as);
  BusClient client;
  const Clock::time_point connectBy = After(inv.timeout);
  if (!client.Resolve(inv.router, connectBy, &reason)) return fail(2, reason);
  Link* link = client.Connect(name, connectBy, &reason);
  if (!link) return fail(2, reason);
  bool stop = false;
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop = true;
  });
  err << "answering as " << name << (table.isNull() ? " (echo)" : " from " + inv.file)
      << " (Ctrl+C to stop)" << std::endl;
  long answered = 0;
  const bool counted = inv.count_limit > 0;
  for (;;) {
    client.RunUntil(
        [&] {
          auto& inbox = link->Inbox();
          while (!inbox.empty()) {
            Json::Value p = std::move(inbox.front());
            inbox.pop_front();
            if (Text(p, "MsgType") != "Request") continue;
            out << ClockText(std::chrono::system_clock::now()) << "  " << DescribePackage(p) << std::endl;
            if (!Flag(p, "NeedResponse")) continue;
            std::string note;
            const Json::Value answer = ReplyTo(p, table, &note);
            std::string why;
            if (!client.Send(link, answer, &why)) continue;
            out << ClockText(std::chrono::system_clock::now()) << "  " << DescribePackage(answer)
                << (note.empty() ? "" : "  (" + note + ")") << std::endl;
            ++answered;
          }
          return stop || !link->IsOpen() || (counted && answered >= inv.count_limit);
        },
        After(3600));
    if (stop || (counted && answered >= inv.count_limit)) return 0;
    if (!link->IsOpen()) return fail(2, "connection to the router lost: " + link->Error());
  }
}

}  // namespace dorrit_bus
