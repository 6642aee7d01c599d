// The keys of the status query: what `dorrit-bus status` asks and the
// bridge publishes as the device's state.
#pragma once

#include <string>
#include <vector>

namespace dorrit_bus {

// The state members first, then every status the platform keeps, in the
// order it keeps them.
std::vector<std::string> StatusKeys();
// The statuses alone (the second part of StatusKeys).
std::vector<std::string> StatusOnlyKeys();

}  // namespace dorrit_bus
