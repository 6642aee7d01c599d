// `dorrit-bus chart`: a recording as one self-contained HTML page (inline
// SVG, styles and script; nothing is fetched) with
// - a sequence chart: a lifeline per bus name, an arrow per package in
//   time order, each response joined to its request with the latency;
//   failure answers marked; a name that leaves the bus ends its lifeline
//   (the router's notice) until it sends again;
// - the lane of the application in front over time, from the platform's
//   decisions ("Activate" events, "AppChanged" reports);
// - a table per action and query: count, failures, latency p50/p99/max.
// The page draws the chart in slices of rows as they scroll into view (and
// in the background for recordings of moderate size), so a recording of
// tens of thousands of packages opens at once. Its script, styles and
// skeleton are the files chart/chart.js, chart.css and chart.html, compiled
// in; the data goes in as one JSON text whose rows are objects read by name.
#pragma once

#include "BusCli.h"
#include "Percentile.h"
#include "RecordCommand.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dorrit_bus {

struct ChartRow {
  int64_t us = 0;          // since the recording's first package
  int from = 0, to = 0;    // lifeline indexes
  bool response = false;
  bool failure = false;    // a response whose Result is not Success, or a Success of the
                           // platform that did nothing: a query key it does not answer,
                           // an action it does not handle
  bool decision = false;   // an Activate or AppChanged from the platform
  std::string label;       // action, query keys, capability entries or result
  std::string detail;      // the whole package in one line (cut), for the tooltip
  long join = -1;          // a response: its request's row; a request: its answer's row
  double latencyMs = -1;   // a joined response: since its request
  int front = -1;          // the front span this row falls in, or -1
  // The router's notice that a name left its connection (from = to = its
  // lifeline): "left" (nobody holds it now), "moved" (taken over, given back).
  std::string name;
};

// Rows [fromRow, toRow) in which a lifeline's name is off the bus: from the
// notice that it left to its next package (toRow: the number of rows when
// none came).
struct GoneSpan {
  int lifeline = 0;
  size_t fromRow = 0, toRow = 0;
};

struct FrontSpan {
  int64_t fromUs = 0, toUs = 0;  // since the recording's first package
  std::string app;
};

struct RequestStats {
  std::string type;  // ReqType
  std::string name;  // the action, the query keys, the capability entries
  size_t count = 0, answered = 0, failures = 0;
  size_t asked = 0;  // requests that asked for an answer (NeedResponse)
  double p50 = -1, p99 = -1, max = -1;  // milliseconds; -1 without answers
};

struct Chart {
  std::vector<std::string> lifelines;  // bus names, the platform first
  std::vector<std::string> names;      // as shown: "platform", "router", application names
  std::vector<ChartRow> rows;
  std::vector<FrontSpan> front;
  std::vector<GoneSpan> gone;          // in the order they began
  std::vector<RequestStats> stats;     // by type, then name
  int64_t startUs = 0;                 // first package, since the epoch
  int64_t durationUs = 0;
};

// The chart of a recording; `platform` is the platform's bus name.
Chart BuildChart(const Recording& recording, const std::string& platform);

// The page; `title` names the recording.
std::string ChartHtml(const Chart& chart, const std::string& title);

// `dorrit-bus chart FILE [-o OUT.html]` (default: FILE with ".html").
int RunChart(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
