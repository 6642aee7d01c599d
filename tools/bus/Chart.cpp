/*
 * Turns a recording of bus packages into a self-contained HTML sequence chart. RunChart settles
 * the output path, loads the recording, has BuildChart work out the model and ChartHtml render it,
 * then writes the page. BuildChart makes one pass over the packages, pairing answers with earlier
 * requests and following which names are gone and which app is in front. Its bookkeeping stores
 * package indices and uses them as row indices, so each package must yield exactly one row, in
 * order. ChartHtml hands the model to the page's script as JSON and writes the request statistics
 * as table rows.
 */
#include "Chart.h"

#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/NameNotice.h"
#include "tools/buscore/Vocabulary.h"
#include "tools/common/OutputFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>

namespace dorrit_bus {

// The page's files (chart/chart.js, chart.css, chart.html), compiled in.
extern const char kChartScript[];
// Declared outside the unnamed namespace below, which would give these names internal linkage and
// keep them from the arrays defined elsewhere.
extern const char kChartStyle[];
extern const char kChartSkeleton[];

namespace {

// The width counts bytes and includes the three dots, so it must be at least 3 or the subtraction
// wraps around.
std::string Shorten(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 3) + "...";
}

// A compact JSON part of a label, left out when it says nothing.
std::string JsonPart(const Json::Value& v, size_t width) {
  if (v.isNull() || ((v.isObject() || v.isArray()) && v.empty())) return "";
  return " " + Shorten(CompactJson(v), width);
}

// JsonCpp returns member names sorted, so two queries for the same keys get the same text, and
// BuildChart counts them under one entry whatever order the keys were sent in.
std::string QueryKeys(const Json::Value& param) {
  if (!param.isObject() || param.empty()) return "(no keys)";
  std::string keys;
  for (const auto& k : param.getMemberNames()) keys += (keys.empty() ? "" : ",") + k;
  return keys;
}

// What a request asks, for its arrow and its table row.
std::string RequestName(const Json::Value& p) {
  const std::string type = Text(p, "ReqType");
  const Json::Value& param = Member(p, "Parameter");
  if (type == "Event") return Text(param, "Action").empty() ? "(no Action)" : Text(param, "Action");
  if (type == "Query") return QueryKeys(param);
  if (type == "Ability") return AbilitySummary(param);
  if (type == "RegTrace") return "registration";
  return type.empty() ? "(no ReqType)" : type;
}

// RequestName plus the request's values. Only the label carries values; the statistics use the
// bare name, so calls that differ only in an event's inner Parameter are counted together.
std::string RequestLabel(const Json::Value& p) {
  const std::string type = Text(p, "ReqType");
  const Json::Value& param = Member(p, "Parameter");
  std::string label = RequestName(p);
  if (type == "Event") {
    label += JsonPart(Member(param, "Parameter"), 60);
  } else if (type == "Ability") {
    const Json::Value& actions = Member(param, "Actions");
    if (actions.isObject() && actions.size() == 1) {
      // A copy, because the package is const; the Action member is dropped from it before the rest
      // is appended to the summary.
      Json::Value entry = actions[actions.getMemberNames()[0]];
      if (entry.isObject()) entry.removeMember("Action");
      label += JsonPart(entry, 60);
    }
  } else if (type != "Query" && type != "RegTrace") {
    label += JsonPart(param, 60);
  }
  return Shorten(label, 90);
}

// A missing Result counts as a failure too, since Text then yields something other than "Success".
bool IsFailure(const Json::Value& response) { return Text(response, "Result") != "Success"; }

// A negative latency means that no request was found for the answer, and the time is left out. The
// label must begin with the Result text: BuildChart cuts the seven characters of "Success" off its
// front. The Parameter comes last, so the final shortening eats into it first.
std::string ResponseLabel(const Json::Value& p, double latencyMs) {
  std::string label = Text(p, "Result").empty() ? "(no Result)" : Text(p, "Result");
  if (IsFailure(p)) {
    if (!Text(p, "ErrCode").empty()) label += " " + Text(p, "ErrCode");
    if (!Text(p, "ErrMsg").empty()) label += " " + Text(p, "ErrMsg");
  }
  if (latencyMs >= 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (%.2f ms)", latencyMs);
    label += buf;
  }
  label += JsonPart(Member(p, "Parameter"), 50);
  return Shorten(label, 90);
}

// Covers element text and double-quoted attribute values. Bytes above ASCII pass through
// unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A negative value stands for "no latency" and becomes a dash. The result is already HTML, so it
// must not go through HtmlEscape, which would turn the entity into visible text.
std::string Millis(double ms) {
  if (ms < 0) return "&ndash;";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", ms);
  return buf;
}

std::string Duration(int64_t us) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(us) / 1e6);
  return buf;
}

// Fractions of a second are dropped. gmtime returns a pointer to shared storage, so the fields are
// formatted before anything else can call it.
std::string UtcText(int64_t us) {
  const std::time_t t = static_cast<std::time_t>(us / 1000000);
  const std::tm* utc = std::gmtime(&t);
  if (!utc) return "";
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", utc);
  return buf;
}

// Replaces each "@NAME@" of the skeleton by its text, in one pass: what is
// put in is not read again.
std::string Fill(const std::string& skeleton, const std::map<std::string, std::string>& texts) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t open = skeleton.find('@', at);
    const size_t close = open == std::string::npos ? open : skeleton.find('@', open + 1);
    if (close == std::string::npos) break;
    const auto it = texts.find(skeleton.substr(open + 1, close - open - 1));
    // Not a known mark: the text before the second "@" is copied, and that "@" is tried again as
    // an opening one. In "a@b@TITLE@" the name "b" is unknown, so "a@b" is copied and the search
    // resumes at the second "@", where TITLE is found.
    if (it == texts.end()) {
      out.append(skeleton, at, close - at);
      at = close;
      continue;
    }
    out.append(skeleton, at, open - at);
    out += it->second;
    at = close + 1;
  }
  out.append(skeleton, at, std::string::npos);
  return out;
}

// The lifeline of a bus name: the tools' connections under drawn names
// (dorrit-bus-NNNNNN, dorrit-play-NNNNNN, Monitor-NNNNNN, ...) share one.
std::string LaneName(const std::string& name) {
  const size_t dash = name.find_last_of('-');
  if (dash == std::string::npos || dash + 1 >= name.size()) return name;
  // Only an all-digit ending can be a drawn name: "dorrit-bus-123456" becomes "(tools)", while
  // "dorrit-bus-x" and "Radio-12" keep lifelines of their own.
  if (name.find_first_not_of("0123456789", dash + 1) != std::string::npos) return name;
  const std::string prefix = name.substr(0, dash);
  if (prefix.rfind("dorrit-", 0) == 0 || prefix.rfind("Monitor", 0) == 0) return "(tools)";
  return name;
}

// Why a Success answer of the platform is no answer: the keys it does not
// answer, or an action it does not handle. "" when it is one.
std::string EmptySuccess(const Json::Value& request, const Json::Value& response) {
  const std::string type = Text(request, "ReqType");
  const Json::Value& asked = Member(request, "Parameter");
  if (type == "Query" && asked.isObject()) {
    const Json::Value& got = Member(response, "Parameter");
    std::string missing;
    for (const auto& key : asked.getMemberNames()) {
      // Presence is what counts, so a key answered with null is answered. A key absent from the
      // answer is still no fault when PlatformQueryKeys lists it: asked for "a" and "b", given
      // only "a", the result is "nothing for b" if "b" is not in that list.
      if (got.isObject() && got.isMember(key)) continue;
      const auto& known = PlatformQueryKeys();
      if (std::find(known.begin(), known.end(), key) != known.end()) continue;
      missing += (missing.empty() ? "" : ",") + key;
    }
    return missing.empty() ? "" : "nothing for " + missing;
  }
  if (type == "Event") {
    const std::string action = Text(asked, "Action");
    const auto& known = PlatformActions();
    if (std::find(known.begin(), known.end(), action) == known.end())
      return "the platform does not handle " + (action.empty() ? "(no Action)" : action);
  }
  return "";
}

}  // namespace

// Start and duration come from the first and last package, so the recording must be in time order.
// An empty recording gives an empty chart, without even the platform's lifeline.
Chart BuildChart(const Recording& recording, const std::string& platform) {
  Chart chart;
  const auto& packages = recording.packages;
  if (packages.empty()) return chart;
  chart.startUs = packages.front().us;
  chart.durationUs = packages.back().us - chart.startUs;

  // Lifelines: the platform first, the router next, the rest as they appear.
  std::map<std::string, int> lifeline;
  // Returns the lifeline's index, creating it on first use. The lifelines and names vectors grow
  // together, so one index serves both.
  auto lane = [&](const std::string& name) {
    const std::string shown = LaneName(name);
    auto it = lifeline.find(shown);
    if (it != lifeline.end()) return it->second;
    const int i = static_cast<int>(chart.lifelines.size());
    lifeline[shown] = i;
    chart.lifelines.push_back(shown);
    if (shown == "(tools)")
      chart.names.push_back("dorrit-bus & co");
    else if (name == platform)
      chart.names.push_back("platform");
    else if (name == "Platform")
      chart.names.push_back("router");
    else if (name == "All")
      chart.names.push_back("All (broadcast)");
    else
      chart.names.push_back(AppName(name));
    return i;
  };
  // Claims index 0 for the platform even if it does not appear in the recording.
  lane(platform);
  // The router gets a lifeline here only if it takes part in an ordinary package. Name notices do
  // not count, as they are drawn on the lifeline of the name they report.
  for (const auto& r : packages)
    if ((Text(r.package, "Receiver") == "Platform" || Text(r.package, "Sender") == "Platform") &&
        !ReadNameNotice(r.package)) {
      lane("Platform");
      break;
    }
  // Lifelines whose name left, by the row of its notice (the tools' shared
  // one never ends: many connections share it).
  std::map<int, size_t> goneSince;

  // Requests waiting for their answer, by Sequence and sender (latest last):
  // two clients may draw the same Sequence, and an answer goes back to the
  // sender of its request.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> waiting;
  std::map<std::pair<std::string, std::string>, std::vector<double>> latencies;
  std::map<std::pair<std::string, std::string>, RequestStats> stats;
  // The statistics key of each request, by package index, so that an answer can be booked under
  // the request it belongs to. Entries of answers and notices stay empty.
  std::vector<std::pair<std::string, std::string>> statOf(packages.size());

  for (size_t i = 0; i < packages.size(); ++i) {
    const Json::Value& p = packages[i].package;
    ChartRow row;
    row.us = packages[i].us - chart.startUs;
    NameNotice notice;
    if (ReadNameNotice(p, &notice)) {
      // On the lifeline of the name, not as a package of the router's.
      row.from = row.to = lane(notice.name);
      row.name = notice.newConnection == 0 ? "left" : "moved";
      row.detail = NameNoticeLine(notice);
      // Cuts two leading characters, the name and one separator off the notice line, as the
      // lifeline already shows the name; for a five-letter name the label starts at position 8.
      // This depends on the format of NameNoticeLine, and substr throws if the line is shorter
      // than that.
      row.label = Shorten(row.detail.substr(2 + notice.name.size() + 1), 90);
      // The first "left" row is kept if another follows before the name is back.
      if (row.name == "left" && LaneName(notice.name) != "(tools)" &&
          !goneSince.count(row.from))
        goneSince[row.from] = i;
      if (row.name == "moved") {
        auto back = goneSince.find(row.from);
        if (back != goneSince.end()) {
          chart.gone.push_back(GoneSpan{row.from, back->second, i});
          goneSince.erase(back);
        }
      }
      // Index of the front span in force, -1 before the first. The size is cast before the
      // subtraction, so an empty list does not wrap around.
      row.front = static_cast<int>(chart.front.size()) - 1;
      chart.rows.push_back(std::move(row));
      continue;
    }
    const std::string sender = Text(p, "Sender");
    std::string receiver = Text(p, "Receiver");
    if (receiver.empty()) receiver = "All";
    row.from = lane(sender.empty() ? std::string("(no Sender)") : sender);
    row.to = lane(receiver);
    row.detail = DescribePackage(p, 600);
    // A name that left is back once it sends again.
    if (auto back = goneSince.find(row.from); back != goneSince.end()) {
      chart.gone.push_back(GoneSpan{row.from, back->second, i});
      goneSince.erase(back);
    }
    const std::string sequence = Text(p, "Sequence");
    if (Text(p, "MsgType") == "Response") {
      row.response = true;
      row.failure = IsFailure(p);
      // The answer's receiver is the request's sender, which makes it the second half of the key.
      auto it = waiting.find({sequence, receiver});
      if (it != waiting.end() && !it->second.empty()) {
        // The newest open request wins and is removed, so a request is joined once at most. With
        // requests in rows 3 and 7 under the same key, the first answer joins 7 and the next joins
        // 3.
        const size_t q = it->second.back();
        it->second.pop_back();
        row.join = static_cast<long>(q);
        chart.rows[q].join = static_cast<long>(i);
        row.latencyMs = static_cast<double>(packages[i].us - packages[q].us) / 1000.0;
        if (!row.failure && sender == platform) {
          const std::string why = EmptySuccess(packages[q].package, p);
          if (!why.empty()) {
            row.failure = true;
            row.label = ResponseLabel(p, row.latencyMs);
            // The Result is exactly "Success" here, so dropping seven characters leaves the rest:
            // "Success (1.20 ms)" becomes "Success, but nothing for b (1.20 ms)".
            row.label = Shorten("Success, but " + why + row.label.substr(7), 90);
          }
        }
        // Comes after the check for empty successes, so those count as failures. Answers without a
        // matching request stay out of the statistics.
        RequestStats& s = stats[statOf[q]];
        ++s.answered;
        if (row.failure) ++s.failures;
        latencies[statOf[q]].push_back(row.latencyMs);
      }
      if (row.label.empty()) row.label = ResponseLabel(p, row.latencyMs);
    } else {
      row.label = RequestLabel(p);
      const std::pair<std::string, std::string> key{Text(p, "ReqType"), RequestName(p)};
      statOf[i] = key;
      RequestStats& s = stats[key];
      s.type = key.first;
      s.name = key.second;
      ++s.count;
      if (Flag(p, "NeedResponse")) ++s.asked;
      // Requests that did not ask for a response are kept as well, so an answer that comes anyway
      // is still joined.
      waiting[{sequence, sender}].push_back(i);
      // The platform's decisions about the front: whom it activates, and
      // whom it reports current after a start.
      const Json::Value& param = Member(p, "Parameter");
      // An Activate sent to "Business_Radio" puts "Radio" in front. A broadcast Activate names no
      // app and is passed over.
      if (sender == platform && Text(p, "ReqType") == "Event") {
        std::string app;
        if (Text(param, "Action") == "Activate" && receiver != "All") app = AppName(receiver);
        if (Text(param, "Action") == "AppChanged")
          app = Text(Member(param, "Parameter"), "CurrentApp");
        if (!app.empty()) {
          row.decision = true;
          // A repeated decision for the same app marks its row but opens no new span. A new span
          // starts where the previous one ends, leaving no gap between them.
          if (chart.front.empty() || chart.front.back().app != app) {
            if (!chart.front.empty()) chart.front.back().toUs = row.us;
            chart.front.push_back(FrontSpan{row.us, row.us, app});
          }
        }
      }
    }
    // Taken after the decision above, so a row that changes the front already belongs to the new
    // span.
    row.front = static_cast<int>(chart.front.size()) - 1;
    chart.rows.push_back(std::move(row));
  }
  if (!chart.front.empty()) chart.front.back().toUs = chart.durationUs;
  // Names that did not come back stay gone to the end: the end row is the row count, one past the
  // last row.
  for (const auto& left : goneSince)
    chart.gone.push_back(GoneSpan{left.first, left.second, chart.rows.size()});

  for (auto& entry : stats) {
    auto& values = latencies[entry.first];
    // Sorting makes the last value the maximum. Request kinds without an answer get an empty list
    // and a maximum of -1, which the table shows as a dash.
    std::sort(values.begin(), values.end());
    entry.second.p50 = Percentile(values, 50);
    entry.second.p99 = Percentile(values, 99);
    entry.second.max = values.empty() ? -1 : values.back();
    chart.stats.push_back(entry.second);
  }
  return chart;
}

std::string ChartHtml(const Chart& chart, const std::string& title) {
  Json::Value data(Json::objectValue);
  data["names"] = Json::Value(Json::arrayValue);
  for (const auto& n : chart.names) data["names"].append(n);
  data["duration"] = static_cast<double>(chart.durationUs) / 1000.0;
  Json::Value& rows = data["rows"] = Json::Value(Json::arrayValue);
  for (const auto& r : chart.rows) {
    Json::Value row(Json::objectValue);
    // 12344 us becomes 1234.4, rounds to 1234 and is written as 12.34 ms.
    row["ms"] = std::round(static_cast<double>(r.us) / 10.0) / 100.0;  // to 10 us
    row["from"] = r.from;
    row["to"] = r.to;
    row["response"] = r.response;
    row["failure"] = r.failure;
    row["decision"] = r.decision;
    row["label"] = r.label;
    row["detail"] = r.detail;
    row["join"] = static_cast<Json::Int64>(r.join);
    // Any negative latency is sent as -1, the script's mark for "none"; the others are rounded to
    // two decimals.
    row["latency"] = r.latencyMs < 0 ? -1.0 : std::round(r.latencyMs * 100.0) / 100.0;
    row["front"] = r.front;
    if (!r.name.empty()) row["name"] = r.name;
    rows.append(std::move(row));
  }
  Json::Value& gone = data["gone"] = Json::Value(Json::arrayValue);
  for (const auto& g : chart.gone) {
    Json::Value span(Json::objectValue);
    span["lane"] = g.lifeline;
    // These bounds are row numbers, unlike those of the front spans below, which are milliseconds.
    span["from"] = Json::UInt64(g.fromRow);
    span["to"] = Json::UInt64(g.toRow);
    gone.append(std::move(span));
  }
  Json::Value& front = data["front"] = Json::Value(Json::arrayValue);
  for (const auto& s : chart.front) {
    Json::Value span(Json::objectValue);
    span["from"] = static_cast<double>(s.fromUs) / 1000.0;
    span["to"] = static_cast<double>(s.toUs) / 1000.0;
    span["app"] = s.app;
    front.append(std::move(span));
  }
  // Inside a script element no "<" may appear: the data's are escaped.
  std::string json = CompactJson(data);
  // In JSON a "<" can only occur inside a string, where the six-character escape means the same,
  // so "</script>" in a package cannot end the element early. The search resumes after the escape.
  for (size_t at = json.find('<'); at != std::string::npos; at = json.find('<', at + 6))
    json.replace(at, 1, "\\u003c");

  size_t failures = 0;
  for (const auto& r : chart.rows) failures += r.failure ? 1 : 0;
  std::ostringstream meta;
  meta << chart.rows.size() << " packages, " << failures << " failure answers, "
       << Duration(chart.durationUs);
  if (!chart.rows.empty()) meta << ", from " << UtcText(chart.startUs);

  std::ostringstream table;
  // "no answer asked" appears only if no request of the kind wanted a response and none came; a
  // kind that wanted one but got nothing shows 0.
  for (const auto& s : chart.stats) {
    table << "<tr" << (s.failures ? " class=\"fail\"" : "") << "><td>" << HtmlEscape(s.type)
          << "</td><td>" << HtmlEscape(s.name) << "</td><td class=\"n\">" << s.count
          << "</td><td class=\"n\">"
          << (s.asked == 0 && s.answered == 0 ? std::string("no answer asked")
                                              : std::to_string(s.answered))
          << "</td><td class=\"n\">" << s.failures
          << "</td><td class=\"n\">" << Millis(s.p50) << "</td><td class=\"n\">" << Millis(s.p99)
          << "</td><td class=\"n\">" << Millis(s.max) << "</td></tr>\n";
  }
  // The title is escaped here and the table's texts were escaped above; the other values go in as
  // they are.
  return Fill(kChartSkeleton, {{"TITLE", HtmlEscape(title)},
                               {"STYLE", kChartStyle},
                               {"PACKAGES", std::to_string(chart.rows.size())},
                               {"META", meta.str()},
                               {"STATS", table.str()},
                               {"DATA", json},
                               {"SCRIPT", kChartScript}});
}

int RunChart(const Invocation& inv, std::ostream& out, std::ostream& err) {
  std::string output = inv.output;
  if (output.empty()) {
    output = inv.file;
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of("/\\");
    // A dot counts as the start of an extension only after the last slash: "runs.d/rec.log" gives
    // "runs.d/rec.html", and "runs.d/rec" loses nothing before ".html" is added.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      output.erase(dot);
    output += ".html";
  }
  // The page never takes the place of the recording it is drawn from.
  if (dorrit_tools::SameFile(output, inv.file)) {
    err << "dorrit-bus: -o " << output << " is the recording itself; name another file"
        << std::endl;
    return 2;
  }
  Recording recording;
  std::string title;
  // LoadRecording is handed the error stream, so no reason is printed here.
  if (!LoadRecording(inv.file, &recording, &title, err)) return 2;
  const Chart chart = BuildChart(recording, inv.platform);
  std::string reason;
  if (!dorrit_tools::WriteWholeFile(output, ChartHtml(chart, title), &reason)) {
    err << "dorrit-bus: " << reason << std::endl;
    return 2;
  }
  out << "charted " << chart.rows.size() << " packages to " << output;
  if (recording.skipped) out << " (" << recording.skipped << " lines skipped)";
  out << std::endl;
  return 0;
}

}  // namespace dorrit_bus
