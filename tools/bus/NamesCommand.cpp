/*
 * Asks the router which connection holds each bus name and prints the result once, as a table or
 * JSON, or follows the changes line by line until stopped. The one-shot path opens a short-lived
 * link, sends a Connections query and formats the returned array. The watch keeps one link open
 * and holds the last known list; lists, notices and registrations all lead to a new list that is
 * compared with it, and only the differences are printed. The same one-shot query also lets other
 * commands be refused before they take a name that is already held.
 */
#include "NamesCommand.h"

#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/NameNotice.h"
#include "tools/common/BusClient.h"
#include "wire/Frame.h"

#include <asio.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <cstdio>
#include <sstream>

namespace dorrit_bus {

namespace {

// Takes microseconds and cuts down, never rounding up: 3,725,000,000 is 3725 s and gives "1h02m
// ago". A negative age, as when the two clocks disagree, counts as zero.
std::string Ago(int64_t us) {
  const int64_t s = us < 0 ? 0 : us / 1000000;
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%llds ago", static_cast<long long>(s));
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%lldm%02llds ago", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%lldh%02lldm ago", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60));
  return text;
}

// Fills up to the width but never cuts, so a longer text pushes the rest of its row to the right.
std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// A member as it may be shown on a terminal: names and peers are chosen by
// whoever registers, so control bytes (an escape sequence among them) and
// bytes outside ASCII are shown escaped, never sent to the terminal.
std::string Shown(const Json::Value& entry, const char* key) {
  return TavrinBoard::wire::Printable(Text(entry, key), 200);
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

// The result points into `connections`, so it is good only while that value lives and is not
// changed. Null means no such name, or that the value is not an array; of duplicates the first is
// found.
const Json::Value* FindName(const Json::Value& connections, const std::string& name) {
  if (!connections.isArray()) return nullptr;
  for (const auto& entry : connections) {
    if (Text(entry, "Name") == name) return &entry;
  }
  return nullptr;
}

std::string NamesTable(const Json::Value& connections, int64_t nowUs) {
  // Starts at the length of "NAME" and is measured on the escaped names, because those are what
  // the rows print.
  size_t width = 4;
  for (const auto& entry : connections) width = std::max(width, Shown(entry, "Name").size());
  std::ostringstream out;
  // The heading covers two columns of the rows: 23 for the time, 2 for the gap and 12 for the age.
  out << Pad("NAME", width) << "  " << Pad("SINCE (UTC)", 23 + 2 + 12) << "  " << PadLeft("IN", 8) << "  " << PadLeft("OUT", 8) << "  CONNECTION\n";
  for (const auto& entry : connections) {
    std::string since = Shown(entry, "Since");
    // Only a 24-character time is rewritten: "2024-05-01T12:34:56.789Z" becomes "2024-05-01
    // 12:34:56.789", 23 characters, with the T and the Z dropped. Text of another length is shown
    // as it came.
    if (since.size() == 24) since = since.substr(0, 10) + " " + since.substr(11, 12);
    const Json::Value& us = Member(entry, "SinceUs");
    const std::string ago = us.isIntegral() ? Ago(nowUs - us.asInt64()) : "";
    out << Pad(Shown(entry, "Name"), width) << "  " << Pad(since, 23) << "  " << Pad(ago, 12)
        << "  " << PadLeft(Text(entry, "PackagesIn"), 8) << "  "
        << PadLeft(Text(entry, "PackagesOut"), 8) << "  " << Shown(entry, "Connection") << " ("
        << Shown(entry, "Peer") << ")\n";
  }
  if (connections.empty()) out << "(no other connection is registered)\n";
  return out.str();
}

// Returns true with the array in `*connections`; on failure that stays untouched and `*reason`
// says why. Resolving, connecting and waiting share one deadline, so the steps together are held
// to the timeout rather than each getting its own.
bool AskConnections(const Invocation& inv, Json::Value* connections, std::string* reason) {
  if (inv.router.empty()) {
    *reason = "no router address: use --router ADDRESS or set DORRIT_ROUTER";
    return false;
  }
  BusClient client;
  const Clock::time_point deadline = After(inv.timeout);
  if (!client.Resolve(inv.router, deadline, reason)) return false;
  const std::string name = "dorrit-bus-" + GenSequence();
  Link* link = client.Connect(name, deadline, reason);
  if (!link) return false;
  // The timeout goes into the request as a whole number, rounded to the nearest and at least 1:
  // 2.6 gives 3, and 0.2 gives 1.
  Json::Value query = MakeRequest(name, "Platform", "Query", Json::Value(Json::objectValue), true,
                                  static_cast<unsigned>(inv.timeout < 1 ? 1 : inv.timeout + 0.5));
  query["Parameter"]["Connections"] = "";
  if (!client.Send(link, query, reason)) return false;
  Json::Value answer;
  if (!client.WaitResponse(link, Text(query, "Sequence"), deadline, &answer, reason)) {
    *reason = "no answer from the router: " + *reason;
    return false;
  }
  const Json::Value& list = Member(Member(answer, "Parameter"), "Connections");
  // An answer without an array is a failure, not an empty bus, so callers can tell the two apart.
  if (!list.isArray()) {
    *reason = "the router at " + client.Endpoint() + " does not list its connections";
    return false;
  }
  *connections = list;
  return true;
}

// Indexes both lists by name and compares the connections. With A on 1 and B on 2 before, and A on
// 3 and C on 4 now, the lines are "~ A", "+ C", "- B": arrivals and changes of hands in name
// order, then departures. An entry whose connection is the same gives no line, even if other
// members differ. The maps hold pointers into the arguments; a value that is not an array counts
// as empty.
std::vector<std::string> NameChanges(const Json::Value& before, const Json::Value& now) {
  auto byName = [](const Json::Value& list) {
    std::map<std::string, const Json::Value*> m;
    if (list.isArray())
      for (const auto& e : list) m[Text(e, "Name")] = &e;
    return m;
  };
  const auto was = byName(before), is = byName(now);
  std::vector<std::string> lines;
  auto who = [](const Json::Value& e) {
    return "connection " + Shown(e, "Connection") + " from " + Shown(e, "Peer");
  };
  for (const auto& n : is) {
    const auto it = was.find(n.first);
    if (it == was.end())
      lines.push_back("+ " + Shown(*n.second, "Name") + " (" + who(*n.second) + ")");
    else if (Text(*it->second, "Connection") != Text(*n.second, "Connection"))
      lines.push_back("~ " + Shown(*n.second, "Name") + " (" + who(*n.second) + "; held before by " +
                      who(*it->second) + ")");
  }
  for (const auto& n : was)
    if (!is.count(n.first)) lines.push_back("- " + Shown(*n.second, "Name") + " (" + who(*n.second) + ")");
  return lines;
}

namespace {

// The known names after one of the router's NameOwnerChanged notices: the
// name gone, or held by the connection named in the notice.
Json::Value AfterNotice(const Json::Value& known, const NameNotice& notice) {
  // The name's old entry is left out before a new one is added, so a name never appears twice. A
  // new connection of 0 means nobody holds it now. The added entry has just the three members that
  // the change lines need.
  Json::Value after(Json::arrayValue);
  for (const auto& entry : known)
    if (Text(entry, "Name") != notice.name) after.append(entry);
  if (notice.newConnection != 0) {
    Json::Value entry(Json::objectValue);
    entry["Name"] = notice.name;
    entry["Connection"] = notice.newConnection;
    entry["Peer"] = notice.newPeer;
    after.append(entry);
  }
  return after;
}

// `names --watch`: a monitor connection of its own; the router's list once
// at the start, then the names as the router tells them. A name that goes
// or changes hands is in the router's NameOwnerChanged notice; a name that
// comes is a registration, whose connection the list asked then says. Copies
// lost while the watch was behind are made good by a fresh list.
int WatchNames(const Invocation& inv, std::ostream& out, std::ostream& err) {
  // Returns 0 when stopped by a signal and 2 when the router cannot be reached or the link is
  // lost.
  if (inv.router.empty()) {
    err << "dorrit-bus: no router address: use --router ADDRESS or set DORRIT_ROUTER" << std::endl;
    return 2;
  }
  BusClient client;
  std::string reason;
  const Clock::time_point deadline = After(inv.timeout);
  if (!client.Resolve(inv.router, deadline, &reason) ) {
    err << "dorrit-bus: " << reason << std::endl;
    return 2;
  }
  Link* link = client.Connect("Monitor-" + GenSequence(), deadline, &reason);
  if (!link) {
    err << "dorrit-bus: " << reason << std::endl;
    return 2;
  }
  bool stop = false;
  // The handler is run by the client's own io context, so `stop` changes only while that context
  // is being run, and no locking is needed.
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop = true;
  });
  // Asked on the monitor link after its registration: the router answers
  // once it holds it, so every change after the list reaches the watch.
  std::set<std::string> asked;
  // Returns the query's sequence, or an empty string with `reason` set if sending failed.
  // Sequences are kept in a set because several lists may be outstanding at once.
  auto askList = [&] {
    Json::Value query = MakeRequest(link->Name(), "Platform", "Query",
                                    Json::Value(Json::objectValue), true, 5);
    query["Parameter"]["Connections"] = "";
    if (!client.Send(link, query, &reason)) return std::string();
    asked.insert(Text(query, "Sequence"));
    return Text(query, "Sequence");
  };
  const std::string firstSeq = askList();
  Json::Value answer;
  if (firstSeq.empty() ||
      !client.WaitResponse(link, firstSeq, After(inv.timeout), &answer, &reason)) {
    // A signal during the first wait is a normal end, not a lost connection.
    if (stop) return 0;
    err << "dorrit-bus: connection to the router lost: " << reason << std::endl;
    return 2;
  }
  asked.erase(firstSeq);
  err << "watching the names at " << client.Endpoint() << " (Ctrl+C to stop)" << std::endl;
  Json::Value known(Json::arrayValue);
  // Prints what differs from `known`, then makes `now` the new base. Showing the same list twice
  // therefore prints nothing the second time, which makes repeated queries harmless.
  auto show = [&](const Json::Value& now) {
    const auto when = ClockText(std::chrono::system_clock::now());
    for (const auto& line : NameChanges(known, now)) out << when << "  " << line << std::endl;
    known = now;
  };
  auto listOf = [](const Json::Value& response) {
    const Json::Value& list = Member(Member(response, "Parameter"), "Connections");
    return list.isArray() ? list : Json::Value(Json::arrayValue);
  };
  // `known` is still empty here, so the names already on the bus each appear as a "+" line.
  show(listOf(answer));
  while (!stop) {
    // Wakes for a stop, a closed link or a package. The hour is only an upper bound: when it
    // passes with nothing to do, the loop simply waits again.
    client.RunUntil([&] { return stop || !link->IsOpen() || !link->Inbox().empty(); }, After(3600));
    auto& inbox = link->Inbox();
    while (!inbox.empty()) {
      const Json::Value p = std::move(inbox.front());
      inbox.pop_front();
      NameNotice notice;
      if (ReadNameNotice(p, &notice)) {
        // If X is unknown and the notice says it left connection 7, X is first added on 7 and
        // shown as "+", and the step below then shows "-". Without this the departure would leave
        // no trace, and a change of hands would look like a plain arrival.
        if (!FindName(known, notice.name)) {
          // Gone before its list came: it was there all the same.
          Json::Value was = known;
          Json::Value entry(Json::objectValue);
          entry["Name"] = notice.name;
          entry["Connection"] = notice.connection;
          entry["Peer"] = notice.peer;
          was.append(entry);
          show(was);
        }
        show(AfterNotice(known, notice));
      } else if (Text(p, "MsgType") == "Response" && Text(p, "Receiver") == link->Name() &&
                 asked.erase(Text(p, "Sequence")) > 0) {
        // Reached only for an answer addressed to this link whose sequence was still in `asked`;
        // erasing it there means each query is used once, and other clients' responses are passed
        // over.
        show(listOf(p));
      } else if (Text(p, "MsgType") == "Request" && Text(p, "ReqType") == "RegTrace") {
        // A name already held needs no new list, since a change of its connection comes as a
        // notice.
        const Json::Value* held = FindName(known, Text(p, "Sender"));
        // A name that came: which connection it is on, the list says.
        if (!held && askList().empty()) break;
      } else if (Text(p, "Sender") == "Platform" &&
                 Text(Member(p, "Parameter"), "Action") == "CopiesLost") {
        // When the query cannot be sent, leaving the inner loop brings the check of the link
        // forward.
        if (askList().empty()) break;
      }
    }
    link->Notes().clear();
    // Checked after the inbox is worked through, so packages that arrived before the link closed
    // are normally still shown.
    if (!stop && !link->IsOpen()) {
      err << "dorrit-bus: connection to the router lost: " << link->Error() << std::endl;
      return 2;
    }
  }
  return 0;
}

}  // namespace

// The watch is chosen first, so `json` has no effect on it.
int RunNames(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.watch) return WatchNames(inv, out, err);
  Json::Value list;
  std::string reason;
  if (!AskConnections(inv, &list, &reason)) {
    err << "dorrit-bus: " << reason << std::endl;
    return 2;
  }
  if (inv.json) {
    out << IndentedJson(list) << std::endl;
  } else {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    out << NamesTable(list, now) << std::flush;
  }
  return 0;
}

// Returns 0 to let the command go on and 2 to refuse it. `state` checks the application's name,
// `reply` the business name of `as` if one is given, and other commands `as` unchanged.
int RefuseTakenName(const Invocation& inv, std::ostream& err) {
  // A report registers the application's own name, whatever --as says.
  const std::string name = inv.command == "state"   ? BusinessName(inv.app)
                           : inv.command == "reply" ? (inv.as.empty() ? "" : BusinessName(inv.as))
                                                    : inv.as;
  // Tested before the router is asked, so a forced or unnamed command costs no extra connection.
  if (name.empty() || inv.force) return 0;
  const std::string& c = inv.command;
  if (c != "query" && c != "event" && c != "state" && c != "status" && c != "play" &&
      c != "bench" && c != "reply")
    return 0;
  Json::Value list;
  std::string reason;
  // Without a list (no router: the command reports that itself) there is
  // nothing to refuse.
  if (!AskConnections(inv, &list, &reason)) return 0;
  const Json::Value* holder = FindName(list, name);
  if (!holder) return 0;
  err << "dorrit-bus: " << name << " is already on the bus (connection "
      << Text(*holder, "Connection") << " from " << Text(*holder, "Peer") << ", since "
      << Text(*holder, "Since") << "); --force takes the name over" << std::endl;
  return 2;
}

}  // namespace dorrit_bus
