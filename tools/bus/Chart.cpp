#include "Chart.h"

#include "BusCommands.h"
#include "BusWire.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace dorrit_bus {

namespace {

std::string Shorten(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width - 3) + "...";
}

// A compact JSON part of a label, left out when it says nothing.
std::string JsonPart(const Json::Value& v, size_t width) {
  if (v.isNull() || ((v.isObject() || v.isArray()) && v.empty())) return "";
  return " " + Shorten(CompactJson(v), width);
}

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

std::string RequestLabel(const Json::Value& p) {
  const std::string type = Text(p, "ReqType");
  const Json::Value& param = Member(p, "Parameter");
  std::string label = RequestName(p);
  if (type == "Event") {
    label += JsonPart(Member(param, "Parameter"), 60);
  } else if (type == "Ability") {
    const Json::Value& actions = Member(param, "Actions");
    if (actions.isObject() && actions.size() == 1) {
      Json::Value entry = actions[actions.getMemberNames()[0]];
      if (entry.isObject()) entry.removeMember("Action");
      label += JsonPart(entry, 60);
    }
  } else if (type != "Query" && type != "RegTrace") {
    label += JsonPart(param, 60);
  }
  return Shorten(label, 90);
}

bool IsFailure(const Json::Value& response) { return Text(response, "Result") != "Success"; }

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

std::string UtcText(int64_t us) {
  const std::time_t t = static_cast<std::time_t>(us / 1000000);
  const std::tm* utc = std::gmtime(&t);
  if (!utc) return "";
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", utc);
  return buf;
}

// The page's script: reads the embedded data and draws the front lane and
// the sequence chart, the chart in slices of rows as they come into view.
const char* const kScript = R"JS(
(function () {
  'use strict';
  var D = JSON.parse(document.getElementById('chart-data').textContent);
  var NS = 'http://www.w3.org/2000/svg';
  var ROW = 22, SLICE = 200, COL = 150, LEFT = 110, BACKGROUND_ROWS = 3000;
  var rows = D.rows, names = D.names, front = D.front;
  var seq = document.getElementById('seq');
  var scroll = document.getElementById('scroll');
  var heads = document.getElementById('heads');
  var width = LEFT + names.length * COL;

  function el(name, attrs, parent) {
    var e = document.createElementNS(NS, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }
  function text(parent, x, y, s, cls) {
    var t = el('text', {x: x, y: y}, parent);
    if (cls) t.setAttribute('class', cls);
    t.textContent = s;
    return t;
  }
  function title(parent, s) { el('title', {}, parent).textContent = s; }
  var PALETTE = ['#6cb4d9', '#e0a044', '#c86bd8', '#7fbf5f', '#e06c6c', '#8c8ce6', '#d9c84a',
                 '#5fc2b0', '#e68cb4', '#a0a0a0', '#b58a5a', '#9fd36b'];
  var colours = {};
  function colour(name) {
    if (!(name in colours)) colours[name] = PALETTE[Object.keys(colours).length % PALETTE.length];
    return colours[name];
  }
  function seconds(ms) { return '+' + (ms / 1000).toFixed(3) + ' s'; }
  function x(i) { return LEFT + i * COL + COL / 2; }

  // The lane of the application in front: each span as wide as its share
  // of the time, but wide enough to be named (the lane scrolls if need be).
  var lane = document.getElementById('front');
  var laneWidth = Math.max(lane.clientWidth || 0, 600) - 2, MIN_SPAN = 120;
  var total = Math.max(D.duration, 1);
  var spans = front.map(function (s) {
    return Math.max(MIN_SPAN, (s[1] - s[0]) / total * laneWidth);
  });
  var svg = el('svg', {width: Math.max(laneWidth, spans.reduce(function (a, b) { return a + b; }, 0)),
                       height: 34, class: 'lane'}, lane);
  var order = [], at = 0;
  front.forEach(function (s, i) {
    var g = el('g', {class: 'span', 'data-app': s[2]}, svg);
    el('rect', {x: at, y: 2, width: spans[i] - 2, height: 30, fill: colour(s[2])}, g);
    text(g, at + 4, 15, s[2]);
    text(g, at + 4, 28, seconds(s[0]), 'when');
    title(g, s[2] + ' in front ' + seconds(s[0]) + ' .. ' + seconds(s[1]));
    order.push(s[2]);
    at += spans[i];
  });
  lane.setAttribute('data-front', order.join(' '));
  var legend = document.getElementById('front-order');
  legend.textContent = order.length ? order.map(function (n, i) {
    return n + ' (' + seconds(front[i][0]) + ')';
  }).join('  \u2192  ') : 'no decision of the platform in this recording';

  // Lifeline heads, kept in view while the chart scrolls.
  var hs = el('svg', {width: width, height: 28}, heads);
  names.forEach(function (n, i) {
    el('rect', {x: x(i) - COL / 2 + 6, y: 2, width: COL - 12, height: 24, rx: 4, class: 'head'}, hs);
    text(hs, x(i), 19, n, 'headtext');
  });
  text(hs, 4, 19, 'time', 'headtext left');

  seq.style.height = (rows.length * ROW + 8) + 'px';
  seq.style.width = width + 'px';
  var drawn = {}, count = 0, slices = Math.ceil(rows.length / SLICE);

  function drawSlice(c) {
    if (drawn[c] || c < 0 || c >= slices) return;
    drawn[c] = true;
    var first = c * SLICE, last = Math.min(rows.length, first + SLICE);
    var s = el('svg', {width: width, height: (last - first) * ROW, class: 'slice',
                       'data-slice': c, style: 'top:' + (first * ROW) + 'px'});
    names.forEach(function (n, i) {
      el('line', {x1: x(i), y1: 0, x2: x(i), y2: (last - first) * ROW, class: 'life'}, s);
    });
    for (var r = first; r < last; r++) {
      var row = rows[r], y = (r - first) * ROW + ROW - 6;
      var flags = row[3], response = flags & 1, fail = flags & 2, decision = flags & 4;
      var cls = 'pkg' + (response ? ' response' : ' request') + (fail ? ' fail' : '') +
                (decision ? ' decision' : '');
      var g = el('g', {class: cls, 'data-row': r}, s);
      title(g, seconds(row[0]) + '  ' + row[5]);
      text(g, 4, y + 3, seconds(row[0]), 'time');
      if (row[8] >= 0) {
        var band = el('rect', {x: 94, y: y - ROW + 8, width: 10, height: ROW, fill: colour(front[row[8]][2])}, g);
        title(band, front[row[8]][2] + ' in front');
      }
      var x1 = x(row[1]), x2 = x(row[2]);
      if (x1 === x2) {
        el('path', {d: 'M' + x1 + ' ' + (y - 6) + ' h24 v10 h-22', class: 'arrow',
                    'marker-end': fail ? 'url(#headfail)' : 'url(#head)'}, g);
      } else {
        el('line', {x1: x1, y1: y, x2: x2 + (x2 > x1 ? -3 : 3), y2: y, class: 'arrow',
                    'marker-end': fail ? 'url(#headfail)' : 'url(#head)'}, g);
      }
      var lx = Math.min(x1, x2) + (x1 === x2 ? 30 : 8);
      text(g, lx, y - 4, (fail ? '\u2716 ' : '') + row[4], 'label');
      if (response && row[6] >= 0) {
        // The join: along the requester's lifeline, from the request down to its answer.
        var yq = (row[6] - first) * ROW + ROW - 6, jx = x2 - 5;
        el('path', {d: 'M' + (jx + 4) + ' ' + yq + ' h-4 V' + y + ' h4', class: 'join'}, g);
      }
    }
    seq.appendChild(s);
    count += last - first;
    seq.setAttribute('data-drawn', count);
    if (count === rows.length) seq.setAttribute('data-complete', 'true');
  }

  function drawVisible() {
    var top = Math.max(0, scroll.scrollTop - heads.offsetHeight);
    var c0 = Math.floor(top / (SLICE * ROW));
    var c1 = Math.floor((top + scroll.clientHeight) / (SLICE * ROW));
    for (var c = c0 - 1; c <= c1 + 1; c++) drawSlice(c);
  }
  var pending = false;
  scroll.addEventListener('scroll', function () {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function () { pending = false; drawVisible(); });
  });
  drawVisible();
  if (rows.length === 0) seq.setAttribute('data-complete', 'true');
  // A moderate recording is drawn whole in the background, one slice at a time.
  if (rows.length <= BACKGROUND_ROWS) {
    var next = 0;
    (function more() {
      while (next < slices && drawn[next]) next++;
      if (next >= slices) return;
      drawSlice(next);
      window.setTimeout(more, 0);
    })();
  }
  document.body.setAttribute('data-ready', 'true');
})();
)JS";

const char* const kStyle = R"CSS(
body { font: 13px/1.4 system-ui, sans-serif; margin: 16px; color: #222; background: #fafafa; }
h1 { font-size: 18px; margin: 0 0 4px; } h2 { font-size: 15px; margin: 18px 0 6px; }
.meta { color: #555; margin: 0; }
#front { background: #fff; border: 1px solid #ddd; overflow-x: auto; }
#front .when { font-size: 10px; fill: #333; }
#front text { font-size: 12px; fill: #111; }
#front-order { color: #333; margin: 4px 0 0; }
#scroll { height: 62vh; overflow: auto; border: 1px solid #ddd; background: #fff; position: relative; }
#heads { position: sticky; top: 0; z-index: 1; background: #f0f0f0; border-bottom: 1px solid #ddd; }
.head { fill: #fff; stroke: #999; } .headtext { font-size: 12px; text-anchor: middle; font-weight: 600; }
.headtext.left { text-anchor: start; }
#seq { position: relative; }
.slice { position: absolute; left: 0; overflow: visible; }
.life { stroke: #ccc; stroke-dasharray: 4 3; }
.arrow { stroke: #3465a4; stroke-width: 1.3; fill: none; }
.response .arrow { stroke: #4e9a06; stroke-dasharray: 5 3; }
.fail .arrow { stroke: #cc0000; stroke-width: 2; }
.fail .label { fill: #cc0000; font-weight: 600; }
.decision .label { font-weight: 700; }
.label { font-size: 11px; fill: #222; } .time { font-size: 10px; fill: #777; }
.join { stroke: #4e9a06; fill: none; stroke-width: 1; }
g.pkg:hover .label { fill: #000; text-decoration: underline; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ddd; padding: 3px 8px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.fail td { color: #cc0000; }
)CSS";

}  // namespace

Chart BuildChart(const Recording& recording, const std::string& platform) {
  Chart chart;
  const auto& packages = recording.packages;
  if (packages.empty()) return chart;
  chart.startUs = packages.front().us;
  chart.durationUs = packages.back().us - chart.startUs;

  // Lifelines: the platform first, the router next, the rest as they appear.
  std::map<std::string, int> lifeline;
  auto lane = [&](const std::string& name) {
    auto it = lifeline.find(name);
    if (it != lifeline.end()) return it->second;
    const int i = static_cast<int>(chart.lifelines.size());
    lifeline[name] = i;
    chart.lifelines.push_back(name);
    if (name == platform)
      chart.names.push_back("platform");
    else if (name == "Platform")
      chart.names.push_back("router");
    else if (name == "All")
      chart.names.push_back("All (broadcast)");
    else
      chart.names.push_back(AppName(name));
    return i;
  };
  lane(platform);
  for (const auto& r : packages)
    if (Text(r.package, "Receiver") == "Platform" || Text(r.package, "Sender") == "Platform") {
      lane("Platform");
      break;
    }

  // Requests waiting for their answer, by Sequence and sender (latest last):
  // two clients may draw the same Sequence, and an answer goes back to the
  // sender of its request.
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> waiting;
  std::map<std::pair<std::string, std::string>, std::vector<double>> latencies;
  std::map<std::pair<std::string, std::string>, RequestStats> stats;
  std::vector<std::pair<std::string, std::string>> statOf(packages.size());

  for (size_t i = 0; i < packages.size(); ++i) {
    const Json::Value& p = packages[i].package;
    ChartRow row;
    row.us = packages[i].us - chart.startUs;
    const std::string sender = Text(p, "Sender");
    std::string receiver = Text(p, "Receiver");
    if (receiver.empty()) receiver = "All";
    row.from = lane(sender.empty() ? std::string("(no Sender)") : sender);
    row.to = lane(receiver);
    row.detail = DescribePackage(p, 600);
    const std::string sequence = Text(p, "Sequence");
    if (Text(p, "MsgType") == "Response") {
      row.response = true;
      row.failure = IsFailure(p);
      auto it = waiting.find({sequence, receiver});
      if (it != waiting.end() && !it->second.empty()) {
        const size_t q = it->second.back();
        it->second.pop_back();
        row.join = static_cast<long>(q);
        chart.rows[q].join = static_cast<long>(i);
        row.latencyMs = static_cast<double>(packages[i].us - packages[q].us) / 1000.0;
        RequestStats& s = stats[statOf[q]];
        ++s.answered;
        if (row.failure) ++s.failures;
        latencies[statOf[q]].push_back(row.latencyMs);
      }
      row.label = ResponseLabel(p, row.latencyMs);
    } else {
      row.label = RequestLabel(p);
      const std::pair<std::string, std::string> key{Text(p, "ReqType"), RequestName(p)};
      statOf[i] = key;
      RequestStats& s = stats[key];
      s.type = key.first;
      s.name = key.second;
      ++s.count;
      waiting[{sequence, sender}].push_back(i);
      // The platform's decisions about the front: whom it activates, and
      // whom it reports current after a start.
      const Json::Value& param = Member(p, "Parameter");
      if (sender == platform && Text(p, "ReqType") == "Event") {
        std::string app;
        if (Text(param, "Action") == "Activate" && receiver != "All") app = AppName(receiver);
        if (Text(param, "Action") == "AppChanged")
          app = Text(Member(param, "Parameter"), "CurrentApp");
        if (!app.empty()) {
          row.decision = true;
          if (chart.front.empty() || chart.front.back().app != app) {
            if (!chart.front.empty()) chart.front.back().toUs = row.us;
            chart.front.push_back(FrontSpan{row.us, row.us, app});
          }
        }
      }
    }
    row.front = static_cast<int>(chart.front.size()) - 1;
    chart.rows.push_back(std::move(row));
  }
  if (!chart.front.empty()) chart.front.back().toUs = chart.durationUs;

  for (auto& entry : stats) {
    auto& values = latencies[entry.first];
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
    Json::Value row(Json::arrayValue);
    row.append(std::round(static_cast<double>(r.us) / 10.0) / 100.0);  // ms, to 10 us
    row.append(r.from);
    row.append(r.to);
    row.append((r.response ? 1 : 0) | (r.failure ? 2 : 0) | (r.decision ? 4 : 0));
    row.append(r.label);
    row.append(r.detail);
    row.append(static_cast<Json::Int64>(r.join));
    row.append(r.latencyMs < 0 ? -1.0 : std::round(r.latencyMs * 100.0) / 100.0);
    row.append(r.front);
    rows.append(std::move(row));
  }
  Json::Value& front = data["front"] = Json::Value(Json::arrayValue);
  for (const auto& s : chart.front) {
    Json::Value span(Json::arrayValue);
    span.append(static_cast<double>(s.fromUs) / 1000.0);
    span.append(static_cast<double>(s.toUs) / 1000.0);
    span.append(s.app);
    front.append(std::move(span));
  }
  // Inside a script element no "<" may appear: the data's are escaped.
  std::string json = CompactJson(data);
  for (size_t at = json.find('<'); at != std::string::npos; at = json.find('<', at + 6))
    json.replace(at, 1, "\\u003c");

  size_t failures = 0;
  for (const auto& r : chart.rows) failures += r.failure ? 1 : 0;

  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    << "<title>" << HtmlEscape(title) << " - dorrit-bus chart</title>\n<style>" << kStyle
    << "</style></head>\n<body data-packages=\"" << chart.rows.size() << "\">\n"
    << "<h1>" << HtmlEscape(title) << "</h1>\n<p class=\"meta\">" << chart.rows.size()
    << " packages, " << failures << " failure answers, " << Duration(chart.durationUs);
  if (!chart.rows.empty()) o << ", from " << UtcText(chart.startUs);
  o << "</p>\n<h2>In front</h2>\n<div id=\"front\"></div><p id=\"front-order\"></p>\n"
    << "<h2>Sequence</h2>\n"
    << "<svg width=\"0\" height=\"0\" style=\"position:absolute\"><defs>"
    << "<marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
       "markerHeight=\"7\" orient=\"auto\"><path d=\"M0 0L10 5L0 10z\" fill=\"#3465a4\"/></marker>"
    << "<marker id=\"headfail\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
       "markerHeight=\"7\" orient=\"auto\"><path d=\"M0 0L10 5L0 10z\" fill=\"#cc0000\"/></marker>"
    << "</defs></svg>\n"
    << "<div id=\"scroll\"><div id=\"heads\"></div><div id=\"seq\" data-drawn=\"0\"></div></div>\n"
    << "<h2>Requests</h2>\n<table id=\"stats\"><thead><tr><th>type</th><th>action / keys</th>"
    << "<th>count</th><th>answered</th><th>failures</th><th>p50 ms</th><th>p99 ms</th>"
    << "<th>max ms</th></tr></thead><tbody>\n";
  for (const auto& s : chart.stats) {
    o << "<tr" << (s.failures ? " class=\"fail\"" : "") << "><td>" << HtmlEscape(s.type)
      << "</td><td>" << HtmlEscape(s.name) << "</td><td class=\"n\">" << s.count
      << "</td><td class=\"n\">" << s.answered << "</td><td class=\"n\">" << s.failures
      << "</td><td class=\"n\">" << Millis(s.p50) << "</td><td class=\"n\">" << Millis(s.p99)
      << "</td><td class=\"n\">" << Millis(s.max) << "</td></tr>\n";
  }
  o << "</tbody></table>\n<script type=\"application/json\" id=\"chart-data\">" << json
    << "</script>\n<script>" << kScript << "</script>\n</body></html>\n";
  return o.str();
}

int RunChart(const Invocation& inv, std::ostream& out, std::ostream& err) {
  Recording recording;
  std::string title;
  if (!LoadRecording(inv.file, &recording, &title, err)) return 2;
  std::string output = inv.output;
  if (output.empty()) {
    output = inv.file;
    const size_t dot = output.find_last_of('.');
    const size_t slash = output.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
      output.erase(dot);
    output += ".html";
  }
  const Chart chart = BuildChart(recording, inv.platform);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << ChartHtml(chart, title);
  file.close();
  if (!file) {
    err << "dorrit-bus: cannot write " << output << std::endl;
    return 2;
  }
  out << "charted " << chart.rows.size() << " packages to " << output;
  if (recording.skipped) out << " (" << recording.skipped << " lines skipped)";
  out << std::endl;
  return 0;
}

}  // namespace dorrit_bus
