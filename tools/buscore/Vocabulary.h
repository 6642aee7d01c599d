// The platform's vocabulary: the actions it handles, the query keys it
// answers, the applications of the catalogue, and the nearest of such names
// to a misspelt one. dorrit-bus checks a command line against it before it
// sends (the platform accepts any name, so there a name outside these lists
// is worth a warning); the bridge checks its allow-lists against it.
#pragma once

#include "tools/common/Nearest.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace dorrit_bus {

// The platform's own table (platform/PlatformVocabulary.def), as names:
// the actions of its handler table, the query members it answers (each by a
// member of the same name), the status members it stores, and the events it
// raises itself.
const std::vector<std::string>& PlatformActions();
const std::vector<std::string>& PlatformQueryKeys();
const std::vector<std::string>& PlatformStatusKeys();
const std::vector<std::string>& PlatformRaisedActions();
// The application names of the catalogue, in declaration order.
std::vector<std::string> CatalogueNames();
// True when `app` is a catalogue application, by name or bus name.
bool InCatalogue(const std::string& app);

// The nearest of such names to a misspelt one (tools/common/Nearest.h).
using dorrit_tools::Nearest;
using dorrit_tools::NearestText;

// Reads a JSON text whole: unlike the bus's reader, anything after the value
// but white space is an error. False with a one-line reason.
bool ParseWholeJson(const std::string& text, Json::Value* out, std::string* error);

}  // namespace dorrit_bus
