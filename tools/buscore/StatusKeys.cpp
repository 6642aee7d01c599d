#include "tools/buscore/StatusKeys.h"

#include <iterator>

namespace dorrit_bus {

namespace {

const char* const kState[] = {"CurrentApp", "DisplayMode", "PrimaryScreen", "SecondaryScreen",
                              "SmartVersion", "Language"};
const char* const kStatuses[] = {"MeetingStatus",        "MeetingType",       "shareType",
                                 "ProjectorStatus",      "ProjectorPushStatus",
                                 "ProjectorBroadStatus", "EBoardStatus",      "ChromeAppStatus",
                                 "ChromeAppType",        "HomepageStatus",    "QuentaPassStatus"};

}  // namespace

std::vector<std::string> StatusKeys() {
  std::vector<std::string> keys(std::begin(kState), std::end(kState));
  keys.insert(keys.end(), std::begin(kStatuses), std::end(kStatuses));
  return keys;
}

std::vector<std::string> StatusOnlyKeys() {
  return std::vector<std::string>(std::begin(kStatuses), std::end(kStatuses));
}

}  // namespace dorrit_bus
