#include "StatusCommand.h"

#include "tools/buscore/BusWire.h"

#include <iomanip>
#include <sstream>

namespace dorrit_bus {

namespace {

std::string Screen(const char* kind, const Json::Value& s) {
  // A missing or non-numeric edge reads as 0, so an incomplete screen still gives a line.
  auto n = [&](const char* k) {
    const Json::Value& v = Member(s, k);
    return v.isNumeric() ? v.asInt() : 0;
  };
  std::ostringstream o;
  // Left 1920, Top 0, Right 3840 and Bottom 1080 give "1920,0 - 3840,1080 (1920x1080)".
  o << kind << " " << n("Left") << "," << n("Top") << " - " << n("Right") << "," << n("Bottom")
    << " (" << n("Right") - n("Left") << "x" << n("Bottom") - n("Top") << ")";
  return o.str();
}

}  // namespace

std::string StatusText(const Json::Value& answer, const std::string& platform) {
  std::ostringstream o;
  auto line = [&](const char* what, const std::string& value) {
    o << std::left << std::setw(14) << what << value << "\n";
  };
  auto orElse = [&](const char* key, const char* missing) {
    const std::string v = Text(answer, key);
    return v.empty() ? std::string(missing) : v;
  };
  line("platform", platform);
  line("current app", orElse("CurrentApp", "(none: the business stack is empty)"));
  line("display mode", orElse("DisplayMode", "(not answered)"));
  std::string screens;
  if (Member(answer, "PrimaryScreen").isObject())
    screens = Screen("primary", answer["PrimaryScreen"]);
  if (Member(answer, "SecondaryScreen").isObject())
    screens += (screens.empty() ? "" : "; ") + Screen("secondary", answer["SecondaryScreen"]);
  line("screens", screens.empty() ? "(none reported)" : screens);
  line("version", orElse("SmartVersion", "(not reported)"));
  line("language", orElse("Language", "(not answered)"));
  o << "statuses\n";
  for (const std::string& key : StatusOnlyKeys()) {
    const Json::Value& v = Member(answer, key.c_str());
    o << "  " << std::left << std::setw(22) << key
      << (v.isNull() ? std::string("(not answered)") : Text(answer, key.c_str())) << "\n";
  }
  return o.str();
}

}  // namespace dorrit_bus
