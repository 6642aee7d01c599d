// `dorrit-bus status`: the device's state as the platform answers it, in
// one query: the current application, every status it keeps, the display
// mode, the screens, the version reported at initialisation and the
// language.
#pragma once

#include "tools/buscore/StatusKeys.h"

#include <json/json.h>

#include <string>

namespace dorrit_bus {

// The answer as a short summary for people, `platform` naming who answered.
std::string StatusText(const Json::Value& answer, const std::string& platform);

}  // namespace dorrit_bus
