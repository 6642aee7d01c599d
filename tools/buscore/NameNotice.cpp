#include "NameNotice.h"

#include "BusWire.h"

namespace dorrit_bus {

namespace {

int Number(const Json::Value& object, const char* key) {
  const Json::Value& v = Member(object, key);
  return v.isInt() ? v.asInt() : 0;
}

std::string Who(int connection, const std::string& peer) {
  std::string who = "connection " + std::to_string(connection);
  if (!peer.empty()) who += " from " + peer;
  return who;
}

}  // namespace

bool ReadNameNotice(const Json::Value& p, NameNotice* out) {
  if (!p.isObject() || Text(p, "Sender") != "Platform" || Text(p, "MsgType") != "Request" ||
      Text(p, "ReqType") != "Event")
    return false;
  const Json::Value& param = Member(p, "Parameter");
  if (Text(param, "Action") != "NameOwnerChanged") return false;
  const Json::Value& inner = Member(param, "Parameter");
  if (Text(inner, "Name").empty()) return false;
  if (!out) return true;
  out->name = Text(inner, "Name");
  out->change = Text(inner, "Change");
  out->connection = Number(inner, "Connection");
  out->peer = Text(inner, "Peer");
  out->why = Text(inner, "Why");
  out->renamedTo = Text(inner, "RenamedTo");
  out->newConnection = Number(inner, "NewConnection");
  out->newPeer = Text(inner, "NewPeer");
  return true;
}

std::string NameNoticeLine(const NameNotice& n) {
  const std::string held = Who(n.connection, n.peer);
  std::string how;
  if (n.change == "renamed")
    how = "renamed itself" + (n.renamedTo.empty() ? std::string() : " " + n.renamedTo);
  else if (n.change == "left")
    how = n.why.empty() ? std::string("closed") : n.why;
  else
    how = n.change.empty() ? std::string("gone") : n.change;
  if (n.newConnection == 0) return "- " + n.name + " left (" + held + ": " + how + ")";
  const std::string now = Who(n.newConnection, n.newPeer);
  if (n.change == "taken over")
    return "~ " + n.name + " taken over by " + now + " (held before by " + held + ")";
  return "~ " + n.name + " back to " + now + " (" + held +
         (n.change == "left" ? " left: " + how : " " + how) + ")";
}

}  // namespace dorrit_bus
