// `dorrit-bus status`: the device's state as the platform answers it, in
// one query: the current application, every status it keeps, the display
// mode, the screens, the version reported at initialisation and the
// language.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace dorrit_bus {

// The query's keys: the state members first, then the statuses.
std::vector<std::string> StatusKeys();

// The answer as a short summary for people, `platform` naming who answered.
std::string StatusText(const Json::Value& answer, const std::string& platform);

}  // namespace dorrit_bus
