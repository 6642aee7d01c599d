#include "tools/buscore/Vocabulary.h"

#include "platform/AppCatalog.h"
#include "platform/PlatformVocabulary.h"
#include "wire/Json.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace dorrit_bus {

namespace {

template <typename Entries>
std::vector<std::string> Names(const Entries& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.emplace_back(e.name);
  return names;
}

}  // namespace

const std::vector<std::string>& PlatformActions() {
  static const std::vector<std::string> actions = Names(dorrit_platform::kPlatformActions);
  return actions;
}

const std::vector<std::string>& PlatformQueryKeys() {
  static const std::vector<std::string> keys = Names(dorrit_platform::kPlatformQueryKeys);
  return keys;
}

const std::vector<std::string>& PlatformStatusKeys() {
  static const std::vector<std::string> keys(std::begin(dorrit_platform::kPlatformStatusKeys),
                                             std::end(dorrit_platform::kPlatformStatusKeys));
  return keys;
}

const std::vector<std::string>& PlatformRaisedActions() {
  static const std::vector<std::string> actions = [] {
    std::vector<std::string> names;
    for (const auto& e : dorrit_platform::kPlatformRaisedEvents) names.emplace_back(e.action);
    return names;
  }();
  return actions;
}

std::vector<std::string> CatalogueNames() {
  const auto& apps = AppCatalog::Instance().GetApps();
  std::vector<const AppInfo*> ordered;
  for (const auto& entry : apps) ordered.push_back(&entry.second);
  std::sort(ordered.begin(), ordered.end(),
            [](const AppInfo* a, const AppInfo* b) { return a->index < b->index; });
  std::vector<std::string> names;
  for (const AppInfo* app : ordered) names.push_back(app->name);
  return names;
}

bool InCatalogue(const std::string& app) {
  const AppCatalog& catalog = AppCatalog::Instance();
  return catalog.FindApp(app) || catalog.FindByBusinessName(app);
}

bool ParseWholeJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  std::string errors;
  Json::Value value;
  bool ok = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (ok) {
    *out = std::move(value);
    return true;
  }
  if (error) *error = TavrinBoard::wire::OneLineReport(errors);
  return false;
}

}  // namespace dorrit_bus
