/*
 * Checks the application catalog from two sides. Most tests only read the built-in catalog,
 * through the free lookup functions and the shared instance, and compare it with fixed tables of
 * names, numbers, counts and texts. The last test builds a catalog of its own, so its declarations
 * leave the shared one as the other tests expect it.
 */
#include "platform/AppCatalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(AppCatalog, ApplicationsWithTheirSequenceNumbersAndCounts) {
  struct Case {
    const char* name;
    int index;
    size_t abilities;
    size_t events;
  };
  // Each row holds a name, its number and the sizes of its two maps. The numbers follow row order
  // from 0 to 11, so declaring another ability or event means raising a count here.
  const Case cases[] = {
      {"Platform", 0, 5, 8},      {"HomepageApp", 1, 7, 3},     {"WebSocketService", 2, 1, 2},
      {"MeetingApp", 3, 22, 21},  {"ProjectorApp", 4, 15, 6},   {"EBoardApp", 5, 14, 4},
      {"ScreensaverApp", 6, 6, 0}, {"ChromeApp", 7, 15, 11},    {"PromptApp", 8, 8, 3},
      {"ToolbarApp", 9, 7, 2},    {"UpgradeApp", 10, 6, 2},     {"HealthChkApp", 11, 0, 0},
  };
  const auto& apps = AppCatalog::Instance().GetApps();
  // The loop below looks up listed names only, so this size check is what notices an application
  // missing from the table.
  EXPECT_EQ(apps.size(), 12u);
  // A set drops duplicates: two applications sharing an executable would leave 11 entries instead
  // of 12.
  std::set<std::string> exes, modules;
  for (const auto& c : cases) {
    const AppInfo* app = FindApp(c.name);
    // Stops the test here on a missing name, since the next lines dereference the pointer.
    ASSERT_NE(app, nullptr) << c.name;
    EXPECT_EQ(app->name, c.name);
    EXPECT_EQ(app->index, c.index) << c.name;
    EXPECT_EQ(app->abilities.size(), c.abilities) << c.name;
    EXPECT_EQ(app->events.size(), c.events) << c.name;
    EXPECT_EQ(app->businessName, std::string("Business_") + c.name);
    EXPECT_FALSE(app->exeName.empty()) << c.name;
    EXPECT_FALSE(app->moduleName.empty()) << c.name;
    exes.insert(app->exeName);
    modules.insert(app->moduleName);
    for (const auto& entry : app->abilities) EXPECT_FALSE(entry.second.empty()) << entry.first;
    for (const auto& entry : app->events) EXPECT_FALSE(entry.second.empty()) << entry.first;
  }
  EXPECT_EQ(exes.size(), 12u) << "every application has its own executable";
  EXPECT_EQ(modules.size(), 12u) << "and its own module";
  // "Business_" has 9 characters and "Platform" 8, which makes 17.
  EXPECT_EQ(FindApp("Platform")->businessName.size(), 17u);
}

TEST(AppCatalog, PromptAppKeepsEventsDeclaredBeforeIt) {
  const AppInfo* prompt = FindApp("PromptApp");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->index, 8);
  EXPECT_EQ(prompt->businessName, "Business_PromptApp");
  EXPECT_EQ(prompt->exeName, "PromptApp.exe");
  // The table above gives PromptApp three events, so these names are its full set.
  for (const char* e : {"OnPromptConfirm", "ClickExit", "ClickExitProgram"}) {
    EXPECT_EQ(prompt->events.count(e), 1u) << e;
  }
  EXPECT_EQ(prompt->events.at("ClickExitProgram"), "end-program clicked");
  EXPECT_EQ(prompt->abilities.at("SetPromptText"), "set the prompt text of the mask");
}

// Abilities and events are separate maps: one name may be a key in both, with a different text in
// each.
TEST(AppCatalog, SameNameAsAbilityAndEvent) {
  const AppInfo* chrome = FindApp("ChromeApp");
  ASSERT_NE(chrome, nullptr);
  struct Case {
    const char* name;
    const char* ability;
    const char* event;
  };
  const Case cases[] = {
      {"StartShareLink", "start casting a link", "link casting started"},
      {"StopShareLink", "stop casting a link", "link casting stopped"},
      {"ChromeFullScreen", "go full screen", "full screen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chrome->abilities.at(c.name), c.ability);
    EXPECT_EQ(chrome->events.at(c.name), c.event);
  }
  EXPECT_EQ(FindApp("ProjectorApp")->abilities.count("StopProjector"), 1u);
  EXPECT_EQ(FindApp("EBoardApp")->events.count("reportNavigateError_SaveFileTool"), 1u);
  EXPECT_EQ(FindApp("MeetingApp")->events.at("OnOrvaneMeetingShareResult"), "sharing result");
}

TEST(AppCatalog, Lookups) {
  EXPECT_EQ(FindApp("Nope"), nullptr);
  EXPECT_EQ(FindApp(""), nullptr);
  EXPECT_EQ(FindApp("chromeapp"), nullptr) << "names are compared byte-wise";
  const AppInfo* byBusiness = FindAppByBusinessName("Business_ChromeApp");
  ASSERT_NE(byBusiness, nullptr);
  // Compares addresses, so both lookups must lead to the same stored entry and not to equal
  // copies.
  EXPECT_EQ(byBusiness, FindApp("ChromeApp"));
  EXPECT_EQ(FindAppByBusinessName("ChromeApp"), nullptr);
  EXPECT_EQ(FindAppByBusinessName(""), nullptr);
  EXPECT_EQ(FindAppByBusinessName("Business_"), nullptr);
  // An application that declares nothing is still found, with both maps empty, unlike an unknown
  // name, which gives null.
  EXPECT_EQ(FindApp("HealthChkApp")->abilities.size() + FindApp("HealthChkApp")->events.size(),
            0u);
}

TEST(AppCatalog, DeclarationRules) {
  AppCatalog c;
  c.AddEvent("B", "E1", "first");
  const AppInfo* b = c.FindApp("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "");  // created by its event: no names yet
  // The business name is filled in by AddApp, so until then the entry can be found by its key
  // alone.
  EXPECT_EQ(c.FindByBusinessName("Business_B"), nullptr);
  c.AddApp("A", "a.exe", "a.dll");
  c.AddApp("B", "b.exe", "b.dll");
  c.AddAbility("B", "X", "one");
  c.AddAbility("B", "X", "two");
  c.AddEvent("B", "E1", "again");
  b = c.FindApp("B");
  // Numbers follow the AddApp calls: A took 0 and B takes 1, although B's entry existed first.
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(b->businessName, "Business_B");
  EXPECT_EQ(b->exeName, "b.exe");
  EXPECT_EQ(b->moduleName, "b.dll");
  // Declaring the same key again replaces its text.
  EXPECT_EQ(b->abilities.at("X"), "two");
  EXPECT_EQ(b->events.at("E1"), "again");
  EXPECT_EQ(c.FindApp("A")->index, 0);
  EXPECT_EQ(c.FindByBusinessName("Business_B"), b);
  // A second declaration of an application renumbers it and keeps its maps.
  c.AddApp("A", "a2.exe", "a2.dll");
  // The third AddApp call hands out 2 and nothing holds 0 any more, so with two entries a number
  // is not a position in the catalog.
  EXPECT_EQ(c.FindApp("A")->index, 2);
  EXPECT_EQ(c.FindApp("A")->exeName, "a2.exe");
  EXPECT_EQ(c.GetApps().size(), 2u);
}

}  // namespace
