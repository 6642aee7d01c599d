// The router's "NameOwnerChanged" notice, as the tools read it: an event
// from "Platform" to a monitor, Parameter {"Action": "NameOwnerChanged",
// "Parameter": {"Name", "Change", "Connection", "Peer", "Why", "RenamedTo",
// "NewConnection", "NewPeer"}}, sent when a name leaves its connection (it
// closed, renamed itself, or another connection took the name over). A
// monitor sees a name come by its registration and go by this notice.
#pragma once

#include <json/json.h>

#include <string>

namespace dorrit_bus {

struct NameNotice {
  std::string name;
  std::string change;     // "left", "renamed", "taken over" (or what a later router says)
  int connection = 0;     // who held it
  std::string peer;
  std::string why;        // "left": why its connection closed
  std::string renamedTo;  // "renamed": the name it took instead
  int newConnection = 0;  // who holds it now (0: nobody)
  std::string newPeer;
};

// True, with *out filled, when the package is the router's notice (Sender
// "Platform", an Event whose Action is "NameOwnerChanged" and whose inner
// Parameter names a Name).
bool ReadNameNotice(const Json::Value& package, NameNotice* out = nullptr);

// The notice in one line, in the style of `names --watch`:
//   "- Business_X left (connection 7 from 127.0.0.1:40312: peer closed)"
//   "- Business_X left (connection 7 from ...: renamed itself Business_Y)"
//   "~ Business_X taken over by connection 9 from ... (held before by connection 7 from ...)"
//   "~ Business_X back to connection 4 from ... (connection 7 from ... left: peer closed)"
std::string NameNoticeLine(const NameNotice& notice);

}  // namespace dorrit_bus
