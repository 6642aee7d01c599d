/*
 * Supplies the keys of the status query and lays out the answer as aligned text. StatusKeys joins
 * the two key lists below, and StatusText reads the answer by the same names. A key added to
 * kStatuses is both asked for and printed, while one added to kState also needs a line of its own
 * in StatusText.
 */
#include "StatusCommand.h"

#include "BusWire.h"

#include <iomanip>
#include <sstream>

namespace dorrit_bus {

namespace {

const char* const kState[] = {"CurrentApp", "DisplayMode", "PrimaryScreen", "SecondaryScreen",
                              "SmartVersion", "Language"};
// Every status the platform answers, in the order it keeps them.
const char* const kStatuses[] = {"MeetingStatus",        "MeetingType",       "shareType",
                                 "ProjectorStatus",      "ProjectorPushStatus",
                                 "ProjectorBroadStatus", "EBoardStatus",      "ChromeAppStatus",
                                 "ChromeAppType",        "HomepageStatus",    "QuentaPassStatus"};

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

std::vector<std::string> StatusKeys() {
  std::vector<std::string> keys(std::begin(kState), std::end(kState));
  keys.insert(keys.end(), std::begin(kStatuses), std::end(kStatuses));
  return keys;
}

std::string StatusText(const Json::Value& answer, const std::string& platform) {
  std::ostringstream o;
  auto line = [&](const char* what, const std::string& value) {
    // setw holds for the next output only, so it is set again for each label.
    o << std::left << std::setw(14) << what << value << "\n";
  };
  // An empty text counts as missing here, unlike in the status loop below.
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
  // The separator appears only when a primary screen was written before it.
  if (Member(answer, "SecondaryScreen").isObject())
    screens += (screens.empty() ? "" : "; ") + Screen("secondary", answer["SecondaryScreen"]);
  line("screens", screens.empty() ? "(none reported)" : screens);
  line("version", orElse("SmartVersion", "(not reported)"));
  line("language", orElse("Language", "(not answered)"));
  o << "statuses\n";
  for (const char* key : kStatuses) {
    const Json::Value& v = Member(answer, key);
    // Only a null member is reported as not answered.
    o << "  " << std::left << std::setw(22) << key
      << (v.isNull() ? std::string("(not answered)") : Text(answer, key)) << "\n";
  }
  return o.str();
}

}  // namespace dorrit_bus
