/*
 * Turns the step results of a play into two machine-readable forms, JUnit XML and JSON. Both
 * functions only read the results and return a finished document, leaving output to the caller.
 * The XML is put together as text, so each name, heading and message has to pass through Xml on
 * its way in, whereas the JSON is built as a value tree and needs no escaping here.
 */
#include "PlayReport.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace dorrit_bus {

namespace {

// Text for XML attributes and content: the five special characters
// escaped, and control characters XML 1.0 cannot hold left out.
std::string Xml(const std::string& text) {
  std::string out;
  // Works byte by byte. Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole; a
  // carriage return is dropped with the other control characters.
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (u >= 0x20 || c == '\n' || c == '\t') out += c;
    }
  }
  return out;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

const char* OutcomeName(StepResult::Outcome o) {
  switch (o) {
    case StepResult::Outcome::Passed: return "passed";
    case StepResult::Outcome::Failed: return "failed";
    case StepResult::Outcome::Error: return "error";
    case StepResult::Outcome::Skipped: return "skipped";
  }
  // Reached only by a value outside the enumerators, which is then reported as an error rather
  // than as a pass.
  return "error";
}

// Index 0 stands for a result that is no numbered step, so its description is used alone. Index 3
// with "pause" gives "step 3: pause".
std::string CaseName(const StepResult& r) {
  return r.index == 0 ? r.description : "step " + std::to_string(r.index) + ": " + r.description;
}

}  // namespace

std::string JunitXml(const std::string& name, const std::vector<StepResult>& results) {
  size_t failures = 0, errors = 0, skipped = 0;
  double total = 0;
  for (const auto& r : results) {
    // Each comparison adds 0 or 1. Passed steps have no counter of their own, as the suite's
    // attributes give only the total and the other outcomes.
    failures += r.outcome == StepResult::Outcome::Failed;
    errors += r.outcome == StepResult::Outcome::Error;
    skipped += r.outcome == StepResult::Outcome::Skipped;
    total += r.seconds;
  }
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<testsuites>\n<testsuite name=\"" << Xml(name) << "\" tests=\"" << results.size()
    << "\" failures=\"" << failures << "\" errors=\"" << errors << "\" skipped=\"" << skipped
    << "\" time=\"" << Seconds(total) << "\">\n";
  for (const auto& r : results) {
    // The heading is joined to the name before escaping, so the whole attribute is escaped once.
    // Steps ahead of the first heading use the bare name.
    o << "  <testcase classname=\"" << Xml(r.heading.empty() ? name : name + "." + r.heading)
      << "\" name=\"" << Xml(CaseName(r)) << "\" time=\"" << Seconds(r.seconds) << "\"";
    // The opening tag is still unfinished here: a passed step closes it at once, and the other
    // outcomes end it and add a child element. A new outcome needs a branch that does one or the
    // other.
    switch (r.outcome) {
      case StepResult::Outcome::Passed:
        o << "/>\n";
        break;
      case StepResult::Outcome::Failed:
        o << ">\n    <failure message=\"" << Xml(r.message) << "\">" << Xml(r.message)
          << "</failure>\n  </testcase>\n";
        break;
      case StepResult::Outcome::Error:
        o << ">\n    <error message=\"" << Xml(r.message) << "\">" << Xml(r.message)
          << "</error>\n  </testcase>\n";
        break;
      case StepResult::Outcome::Skipped:
        o << ">\n    <skipped message=\"not played: an earlier step did not pass\"/>\n  </testcase>\n";
        break;
    }
  }
  o << "</testsuite>\n</testsuites>\n";
  return o.str();
}

// The reason is written only for a nonzero status, so a reader should test "passed" or "status"
// before looking for it.
Json::Value PlayJson(const std::string& name, int status, const std::string& reason,
                     const std::vector<StepResult>& results) {
  Json::Value doc(Json::objectValue);
  doc["scenario"] = name;
  doc["status"] = status;
  doc["passed"] = status == 0;
  if (status != 0) doc["reason"] = reason;
  // The array is attached to the document first and filled through this reference, which saves
  // copying it in afterwards.
  Json::Value& steps = doc["steps"] = Json::Value(Json::arrayValue);
  for (const auto& r : results) {
    Json::Value s(Json::objectValue);
    s["index"] = Json::UInt64(r.index);
    s["heading"] = r.heading;
    s["step"] = r.description;
    s["outcome"] = OutcomeName(r.outcome);
    if (!r.message.empty()) s["message"] = r.message;
    // Rounds to milliseconds: 1.23456 becomes 1235 thousandths, then 1.235.
    s["seconds"] = std::round(r.seconds * 1000) / 1000;
    steps.append(std::move(s));
  }
  return doc;
}

}  // namespace dorrit_bus
