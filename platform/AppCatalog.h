// The application catalogue: the applications of the device suite with the
// abilities they offer and the events they raise, the vocabulary of the bus.
//
// The library's one catalogue (AppCatalog::Instance()) is filled during the
// library's static initialisation, in declaration order, and is read-only
// afterwards, so any thread may read it without a lock. Other catalogues can
// be built with the three declaration operations (tests do).
//
// File names of the applications (installation details; Windows names on
// every target): the platform is "dorrit-host.exe" with the module
// "Dorrit.dll"; every other application is "<name>.exe" with the module
// "Business_<name>.dll".
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct AppInfo {
  int32_t index = 0;         // position of the application's declaration, from 0
  std::string name;          // the application name, also its key
  std::string exeName;       // file name of its executable
  std::string businessName;  // "Business_" + name: its business module's name on the bus
  std::string moduleName;    // file name of its business module
  std::map<std::string, std::string> events;     // event name -> description
  std::map<std::string, std::string> abilities;  // ability name -> description
};

class AppCatalog {
 public:
  using Apps = std::map<std::string, AppInfo>;  // byte-wise order of the names

  // The library's catalogue, complete: twelve applications. Filled at static
  // initialisation (or at the first call, whichever comes first).
  static const AppCatalog& Instance();

  // Declarations. AddApp finds or creates the entry of name, gives it the
  // next sequence number and sets its names; abilities and events declared
  // before stay. AddAbility / AddEvent find or create the entry of app (an
  // entry created so has empty names until its AddApp) and store the
  // description under the name, replacing an earlier one.
  void AddApp(const std::string& name, const std::string& exeName, const std::string& moduleName);
  void AddAbility(const std::string& app, const std::string& ability,
                  const std::string& description);
  void AddEvent(const std::string& app, const std::string& event, const std::string& description);

  const Apps& GetApps() const { return apps_; }
  // The entry of an application name ("ChromeApp"), or null.
  const AppInfo* FindApp(const std::string& name) const;
  // The entry whose businessName is businessName ("Business_ChromeApp"), or null.
  const AppInfo* FindByBusinessName(const std::string& businessName) const;

 private:
  Apps apps_;
  int32_t counter_ = 0;
};

// Lookups in the library's catalogue.
const AppInfo* FindApp(const std::string& name);
const AppInfo* FindAppByBusinessName(const std::string& businessName);
