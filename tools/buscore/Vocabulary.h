// The platform's vocabulary: the actions it handles, the query keys it
// answers, the applications of the catalogue, and the nearest of such names
// to a misspelt one. dorrit-bus checks a command line against it before it
// sends (the platform accepts any name, so there a name outside these lists
// is worth a warning); the bridge checks its allow-lists against it.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace dorrit_bus {

// The actions of the platform's handler table.
const std::vector<std::string>& PlatformActions();
// The query members the platform answers, each by a member of the same name.
const std::vector<std::string>& PlatformQueryKeys();
// The application names of the catalogue, in declaration order.
std::vector<std::string> CatalogueNames();
// True when `app` is a catalogue application, by name or bus name.
bool InCatalogue(const std::string& app);

// The names nearest to `word` (fewest single-letter edits, letter case
// ignored, at most about a third of the word changed), closest first, at
// most `most`; a name that starts with the word counts as near.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& names,
                                 size_t most = 3);
// " (nearest: A, B)", or "" when nothing is near.
std::string NearestText(const std::string& word, const std::vector<std::string>& names);

// Reads a JSON text whole: unlike the bus's reader, anything after the value
// but white space is an error. False with a one-line reason.
bool ParseWholeJson(const std::string& text, Json::Value* out, std::string* error);

}  // namespace dorrit_bus
