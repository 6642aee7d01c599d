// `dorrit-fleet list` and `dorrit-fleet forget`: one look at the broker's
// retained topics, then out. Both read what the broker holds, so they work
// without a running dorrit-fleet.
#pragma once

#include "FleetModel.h"
#include "MqttSession.h"

#include <chrono>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace dorrit_fleet {

// Connects, subscribes to dorrit/+/# and takes the retained messages until
// `quiet` passes without one (or `limit` in all); *topics gets the retained
// topics of each device. False with a reason when the broker could not be
// reached or refused the connection.
bool ReadRetained(const dorrit_bridge::MqttOptions& options, std::chrono::milliseconds quiet,
                  std::chrono::milliseconds limit, FleetModel* model,
                  std::map<std::string, std::vector<std::string>>* topics, std::string* error);

// Every device: id, online, front, last report. Exit 0, or 2 without the broker.
int ListCommand(const dorrit_bridge::MqttOptions& options, bool json, std::ostream& out,
                std::ostream& err);

// Clears DEVICE's retained topics after asking on `in` (unless `yes`); a
// device that is online is refused (its bridge would publish them again).
// Exit 0 done, 1 refused or not confirmed, 2 without the broker.
int ForgetCommand(const dorrit_bridge::MqttOptions& options, const std::string& device, bool yes,
                  std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace dorrit_fleet
