// What the client's commands put on the bus, and how packages read in one
// line: the pure half of dorrit-bus, shared by the commands and the player.
#pragma once

#include <json/json.h>

#include <chrono>
#include <string>
#include <vector>

namespace dorrit_bus {

// The parameter of a "Query": one member per key, each the empty text (the
// platform answers by member name, whatever the value).
Json::Value QueryParameter(const std::vector<std::string>& keys);

// The parameter of an event in the form the platform dispatches on:
// {"Action": action, "Parameter": inner}; a null inner becomes {}.
Json::Value EventParameter(const std::string& action, const Json::Value& inner);

// Adds KEY=VALUE texts to *object as string members. False, with the
// offending text in *error, for a text without "=" or with an empty key.
bool AddKeyValues(const std::vector<std::string>& pairs, Json::Value* object, std::string* error);

// The inner parameter of a "StateChanged" report. phase "start": State
// "Activate", BusinessStatus "Start"; "stop": State "UnActivate",
// BusinessStatus "Stop", BusinessCnt count. Status members are added from
// `status` (an object; members that would replace the three above are
// refused). False with a reason for another phase or a bad status.
bool StateParameter(const std::string& phase, int count, const Json::Value& status,
                    Json::Value* out, std::string* error);

// The whole "StateChanged" event that application `app` sends to `platform`.
Json::Value StateRequest(const std::string& app, const std::string& platform,
                         const Json::Value& inner);

// What an "Ability" request asks for, one "App.Action" per entry of its
// "Actions" document, joined with ",".
std::string AbilitySummary(const Json::Value& parameter);

// A package in one readable line, without the time:
//   "Business_ChromeApp -> Business_Platform  Request Event  StateChanged {...}"
//   "Business_Platform -> dorrit-bus-123456  Response Query  Success {...}"
// Long JSON parts are cut to about `width` characters with "...".
std::string DescribePackage(const Json::Value& package, size_t width = 160);

// "HH:MM:SS.mmm" of the local wall clock.
std::string ClockText(std::chrono::system_clock::time_point when);

}  // namespace dorrit_bus
