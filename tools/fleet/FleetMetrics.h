// /metrics: the fleet in Prometheus' text exposition format (version 0.0.4).
// Label values come from the broker, so they are escaped as the format says
// (backslash, double quote, line feed); names are fixed here.
#pragma once

#include "FleetModel.h"

#include <string>

namespace dorrit_fleet {

// A label value escaped for the text format.
std::string EscapeLabel(const std::string& value);

// Every metric of the fleet at `nowUs`.
std::string RenderMetrics(const FleetModel& model, int64_t nowUs);

}  // namespace dorrit_fleet
