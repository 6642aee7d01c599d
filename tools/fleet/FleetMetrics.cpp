/*
 * Writes the whole fleet as one text page in Prometheus' format, computed afresh from the model on
 * each call. RenderMetrics first walks the rooms once for the fleet-wide counts, then goes metric
 * by metric: Head writes the description and the samples follow. Text that comes from the model
 * goes through EscapeLabel before it is put between quotes. The model is only read, but it must
 * not change meanwhile, which FleetHub::Metrics ensures by holding its lock.
 */
#include "FleetMetrics.h"

#include <cstdio>
#include <sstream>

namespace dorrit_fleet {

namespace {

void Head(std::ostringstream& o, const char* name, const char* type, const char* help) {
  o << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

// Microseconds as seconds to three places: 1500000 gives 1.500.
std::string Seconds(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(us) / 1e6);
  return text;
}

}  // namespace

std::string EscapeLabel(const std::string& v) {
  std::string out;
  out.reserve(v.size());
  // One pass over the original characters, so the backslashes added for quotes and line feeds are
  // not escaped again.
  for (char c : v) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string RenderMetrics(const FleetModel& model, int64_t nowUs) {
  std::ostringstream o;
  size_t online = 0, meeting = 0, projecting = 0;
  for (const auto& kv : model.Rooms()) {
    // online is compared with 1 because a negative value means not known. An offline room keeps
    // its last statuses, so meetings and projections count only while its bridge is online.
    online += kv.second.online == 1;
    meeting += kv.second.online == 1 && kv.second.InMeeting();
    projecting += kv.second.online == 1 && kv.second.Projecting();
  }
  Head(o, "dorrit_fleet_rooms", "gauge", "Rooms known to the fleet (a device's retained topics or messages seen).");
  o << "dorrit_fleet_rooms " << model.Rooms().size() << "\n";
  Head(o, "dorrit_fleet_rooms_online", "gauge", "Rooms whose bridge is online.");
  o << "dorrit_fleet_rooms_online " << online << "\n";
  Head(o, "dorrit_fleet_rooms_in_meeting", "gauge", "Online rooms with a meeting in use.");
  o << "dorrit_fleet_rooms_in_meeting " << meeting << "\n";
  Head(o, "dorrit_fleet_rooms_projecting", "gauge", "Online rooms with a projection in use.");
  o << "dorrit_fleet_rooms_projecting " << projecting << "\n";

  Head(o, "dorrit_fleet_decisions_total", "counter", "Decisions of the platforms seen, by action.");
  for (const auto& kv : model.DecisionsByAction())
    o << "dorrit_fleet_decisions_total{action=\"" << EscapeLabel(kv.first) << "\"} " << kv.second
      << "\n";

  Head(o, "dorrit_fleet_room_online", "gauge", "1 when the room's bridge is online, 0 when offline.");
  // A room whose online state is not known yet gets no sample, rather than a 0 that would read as
  // offline.
  for (const auto& kv : model.Rooms())
    if (kv.second.online >= 0)
      o << "dorrit_fleet_room_online{room=\"" << EscapeLabel(kv.first) << "\"} " << kv.second.online
        << "\n";
  Head(o, "dorrit_fleet_room_last_seen_seconds", "gauge", "Seconds since the room's last message.");
  for (const auto& kv : model.Rooms())
    o << "dorrit_fleet_room_last_seen_seconds{room=\"" << EscapeLabel(kv.first) << "\"} "
      << Seconds(nowUs - kv.second.lastSeen) << "\n";
  struct Counter {
    const char* name;
    const char* help;
    uint64_t Room::*field;
  };
  const Counter counters[] = {
      {"dorrit_fleet_room_decisions_total", "Decisions of the room's platform seen.", &Room::decisions},
      {"dorrit_fleet_room_dropped_events_total",
       "Events the room's bridge dropped while its broker was away (its own report).", &Room::dropped},
      {"dorrit_fleet_room_missed_events_total",
       "Events missing from the room's numbering as seen here.", &Room::missed},
      {"dorrit_fleet_room_bridge_reconnections_total",
       "Times the room's bridge came online again.", &Room::reconnections},
  };
  // Metrics on the outside and rooms on the inside, because the format wants all samples of one
  // metric together under its header. A further uint64_t counter of Room needs only a row in the
  // table.
  for (const Counter& c : counters) {
    Head(o, c.name, "counter", c.help);
    for (const auto& kv : model.Rooms())
      o << c.name << "{room=\"" << EscapeLabel(kv.first) << "\"} " << kv.second.*c.field << "\n";
  }

  Head(o, "dorrit_fleet_messages_total", "counter", "Broker messages read.");
  o << "dorrit_fleet_messages_total " << model.Messages() << "\n";
  Head(o, "dorrit_fleet_messages_refused_total", "counter", "Broker messages refused, by reason.");
  for (const auto& kv : model.Refused())
    o << "dorrit_fleet_messages_refused_total{reason=\"" << EscapeLabel(kv.first) << "\"} "
      << kv.second << "\n";
  Head(o, "dorrit_fleet_broker_connected", "gauge", "1 while dorrit-fleet is connected to its broker.");
  o << "dorrit_fleet_broker_connected " << (model.BrokerConnected() ? 1 : 0) << "\n";
  Head(o, "dorrit_fleet_broker_connections_total", "counter", "Connections of dorrit-fleet to its broker.");
  o << "dorrit_fleet_broker_connections_total " << model.BrokerConnections() << "\n";
  return o.str();
}

}  // namespace dorrit_fleet
