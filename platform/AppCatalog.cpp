/*
 * Builds the table of applications with their abilities and events, and answers lookups by
 * application name or business name. The first call of Instance() runs Filled(), where Declare()
 * writes the entries through AddApp, AddAbility and AddEvent into a local catalogue that becomes
 * the constant shared one; kLoaded makes that call during static initialisation. Entries sit in a
 * map keyed by application name, each with one map for abilities and one for events, so
 * declaration order survives only in an entry's index. Lookups return pointers into the catalogue,
 * or null when nothing matches.
 */
#include "platform/AppCatalog.h"

#include "wire/Protocol.h"

namespace {

// The catalogue's content, in declaration order.
void Declare(AppCatalog& c) {
  // Indexes follow the order of the AddApp calls: Platform gets 0, HomepageApp 1, and so on up to
  // HealthChkApp with 11. An application inserted between two others raises every later index by
  // one; added at the end, it leaves the existing ones alone.
  c.AddApp("Platform", "dorrit-host.exe", "Dorrit.dll");
  // The first argument is the map key and must repeat the AddApp name letter for letter. Another
  // spelling would not fail, but would create a second entry with empty names.
  c.AddAbility("Platform", "RegisterTrace", "register the routing path");
  c.AddAbility("Platform", "ReportStatus", "report status");
  c.AddAbility("Platform", "QueryStatus", "query status");
  c.AddAbility("Platform", "ReportNetStatus", "report the network status");
  c.AddAbility("Platform", "QuitApplication", "quit the platform");
  c.AddEvent("Platform", "VersionCollect", "collect the versions of outside components");
  // Initialize is an event here, while HomepageApp declares it as an ability. The two kinds live
  // in separate maps, so Platform's abilities hold no Initialize.
  c.AddEvent("Platform", "Initialize", "initialisation");
  c.AddEvent("Platform", "ScreenChange", "screen properties changed");
  c.AddEvent("Platform", "NetStatusChange", "network status changed");
  c.AddEvent("Platform", "UseStatusChange", "usage status changed");
  c.AddEvent("Platform", "ForceQuit", "forced quit");
  c.AddEvent("Platform", "QuitEvent", "quit by Ctrl+Q");
  c.AddEvent("Platform", "TokenRefreshed", "token refreshed");

  c.AddApp("HomepageApp", "HomepageApp.exe", "Business_HomepageApp.dll");
  c.AddAbility("HomepageApp", "Initialize", "initialise");
  c.AddAbility("HomepageApp", "ShowWindow", "show or hide the home page");
  c.AddAbility("HomepageApp", "UpdateConfig", "update the back-office configuration");
  c.AddAbility("HomepageApp", "Reset", "reset the state");
  c.AddAbility("HomepageApp", "QuitApplication", "quit the program");
  c.AddAbility("HomepageApp", "UpdatePinCode", "PIN code changed");
  c.AddAbility("HomepageApp", "ChangeLanguage", "language changed");
  c.AddEvent("HomepageApp", "HomePageOnClicked", "home page button clicked");
  c.AddEvent("HomepageApp", "HomePageReportStatus", "home page reports its status");
  c.AddEvent("HomepageApp", "ShowOrHideMask", "hide the exit page");

  c.AddApp("WebSocketService", "WebSocketService.exe", "Business_WebSocketService.dll");
  c.AddAbility("WebSocketService", "CallTest", "call test");
  c.AddEvent("WebSocketService", "Receive", "data received");
  c.AddEvent("WebSocketService", "FirstEstablished", "first connection confirmed");

  c.AddApp("MeetingApp", "MeetingApp.exe", "Business_MeetingApp.dll");
  // Order within a block does not matter, because the maps sort by name: walking these abilities
  // gives ChangeLanguage, CleanValue and DecryptValue first.
  c.AddAbility("MeetingApp", "ShowWindow", "show the window");
  c.AddAbility("MeetingApp", "JoinMeeting", "join a meeting");
  c.AddAbility("MeetingApp", "LeaveMeeting", "leave the meeting");
  c.AddAbility("MeetingApp", "StartShare", "start sharing");
  c.AddAbility("MeetingApp", "StopShare", "stop sharing");
  c.AddAbility("MeetingApp", "SwitchQrCode", "show the in-meeting QR code");
  c.AddAbility("MeetingApp", "SwitchCamera", "turn the camera on or off");
  c.AddAbility("MeetingApp", "SwitchMic", "turn the microphone on or off");
  c.AddAbility("MeetingApp", "SetVolume", "set the volume");
  c.AddAbility("MeetingApp", "SetMeetingRoomLocation", "set the meeting name");
  c.AddAbility("MeetingApp", "QuitApplication", "quit");
  c.AddAbility("MeetingApp", "Reset", "reset");
  c.AddAbility("MeetingApp", "UpdateConfig", "update the policy");
  c.AddAbility("MeetingApp", "Initialize", "initialisation information");
  c.AddAbility("MeetingApp", "ChangeLanguage", "switch language");
  c.AddAbility("MeetingApp", "GetMeetingStatus", "get the meeting status");
  c.AddAbility("MeetingApp", "GetVersion", "get the versions of the meeting clients");
  c.AddAbility("MeetingApp", "EncryptValue", "encrypt a value");
  c.AddAbility("MeetingApp", "DecryptValue", "decrypt a value");
  c.AddAbility("MeetingApp", "CleanValue", "clear a stored value");
  c.AddAbility("MeetingApp", "ShowTip", "in-meeting tip");
  c.AddAbility("MeetingApp", "Login", "log in to OrvaneMeeting");
  c.AddEvent("MeetingApp", "OnJoinMeetingBegin", "joining a meeting began");
  c.AddEvent("MeetingApp", "OnJoinMeetingEnd", "joining a meeting ended");
  c.AddEvent("MeetingApp", "OnJoinMeetingTimeOut", "joining a meeting timed out");
  c.AddEvent("MeetingApp", "OnLeaveMeetingBegin", "leaving the meeting began");
  c.AddEvent("MeetingApp", "OnLeaveMeetingEnd", "leaving the meeting ended");
  c.AddEvent("MeetingApp", "OnSelfShareBegin", "sharing began");
  c.AddEvent("MeetingApp", "OnSelfShareEnd", "sharing ended");
  c.AddEvent("MeetingApp", "OnOtherShareBegin", "another party began sharing");
  c.AddEvent("MeetingApp", "OnOtherShareEnd", "another party stopped sharing");
  c.AddEvent("MeetingApp", "OnUserChanged", "meeting participants changed");
  c.AddEvent("MeetingApp", "OnStartOrvaneMeetingSuccess", "OrvaneMeeting started");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingClickShare", "share");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingJoinMeetingSuccess", "joined the meeting");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingLeaveMeetingSuccess", "left the meeting");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingRegisteredSuccess", "registered");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingStopShare", "sharing stopped");
  c.AddEvent("MeetingApp", "OnOrvaneMeetingShareResult", "sharing result");
  c.AddEvent("MeetingApp", "OnShareTipResult", "result of the sharing tip");
  c.AddEvent("MeetingApp", "OnLoginSuccess", "login succeeded");
  c.AddEvent("MeetingApp", "OnLoginFailed", "login failed");
  c.AddEvent("MeetingApp", "OnGetInfo", "get OrvaneMeeting information");

  c.AddApp("ProjectorApp", "ProjectorApp.exe", "Business_ProjectorApp.dll");
  c.AddAbility("ProjectorApp", "Initialize", "initialise");
  c.AddAbility("ProjectorApp", "UpdateConfig", "update the configuration");
  c.AddAbility("ProjectorApp", "ShowWindow", "show the projection window");
  c.AddAbility("ProjectorApp", "StopProjector", "stop the projection");
  c.AddAbility("ProjectorApp", "Reset", "reset the window");
  c.AddAbility("ProjectorApp", "SetSupportTouch", "set touch pass-back");
  c.AddAbility("ProjectorApp", "QuitApplication", "quit the program");
  c.AddAbility("ProjectorApp", "GetVersion", "get the version number");
  c.AddAbility("ProjectorApp", "SyncCurrentStatus", "synchronise the status");
  c.AddAbility("ProjectorApp", "GetProjectorStatus", "get the projection status");
  c.AddAbility("ProjectorApp", "GetProjectorHwnd", "get the projection window handle");
  c.AddAbility("ProjectorApp", "ChangeLanguage", "switch language");
  c.AddAbility("ProjectorApp", "ShowPinWindow", "show the small PIN code");
  c.AddAbility("ProjectorApp", "NetworkStateChange", "network changed");
  c.AddAbility("ProjectorApp", "OnClickToolbarButton", "respond to a toolbar button click");
  c.AddEvent("ProjectorApp", "OnStartProjector", "projection started");
  c.AddEvent("ProjectorApp", "OnStopProjector", "projection ended");
  // OnFoundWnd and OnLostWnd have the same descriptions as OnStartProjector and OnStopProjector
  // but are separate keys, so events must be told apart by name, not by text.
  c.AddEvent("ProjectorApp", "OnFoundWnd", "projection started");
  c.AddEvent("ProjectorApp", "OnLostWnd", "projection ended");
  c.AddEvent("ProjectorApp", "OnRefreshPinCode", "PIN code refreshed");
  c.AddEvent("ProjectorApp", "OnShowToolBar", "annotation shown");

  c.AddApp("EBoardApp", "EBoardApp.exe", "Business_EBoardApp.dll");
  c.AddAbility("EBoardApp", "Initialize", "initialise");
  c.AddAbility("EBoardApp", "ShowWindow", "show the whiteboard window");
  c.AddAbility("EBoardApp", "SweepCode_FileList", "user scanned the QR code: show the file list");
  c.AddAbility("EBoardApp", "SweepCode_SendEmail", "user scanned the QR code: send e-mail");
  c.AddAbility("EBoardApp", "Reset", "reset the state");
  c.AddAbility("EBoardApp", "QuitApplication", "quit the program");
  c.AddAbility("EBoardApp", "UpdateConfig", "update the back-office configuration");
  c.AddAbility("EBoardApp", "GetVersion", "get the version number");
  c.AddAbility("EBoardApp", "GetEBoardHWnd", "get the whiteboard window handle");
  c.AddAbility("EBoardApp", "ChangeLanguage", "switch language");
  c.AddAbility("EBoardApp", "ImportImage", "import a picture");
  c.AddAbility("EBoardApp", "OpenTool_GoHome", "go home");
  c.AddAbility("EBoardApp", "OpenTool_GoBack", "go back");
  c.AddAbility("EBoardApp", "OpenTool_Refresh", "refresh");
  // Names compare byte by byte, so the lower-case first letter counts in a lookup and sorts this
  // event and the next after WindowShowed and WindowStatusChanged.
  c.AddEvent("EBoardApp", "reportNavigateError_OpenFileTool",
             "tell the platform that the Open button failed to load its page");
  c.AddEvent("EBoardApp", "reportNavigateError_SaveFileTool",
             "tell the platform that the Save button failed to load its page");
  c.AddEvent("EBoardApp", "WindowStatusChanged", "window state changed");
  c.AddEvent("EBoardApp", "WindowShowed", "the whiteboard window was shown");

  // Only abilities are declared for this application, so its events map stays empty.
  c.AddApp("ScreensaverApp", "ScreensaverApp.exe", "Business_ScreensaverApp.dll");
  c.AddAbility("ScreensaverApp", "Initialize", "initialise");
  c.AddAbility("ScreensaverApp", "TurnOnScreen", "turn the screen on");
  c.AddAbility("ScreensaverApp", "TurnOffScreen", "turn the screen off");
  c.AddAbility("ScreensaverApp", "UpdateTimeRange", "update the screen-off time");
  c.AddAbility("ScreensaverApp", "UpdateAppStatus", "update the application status");
  c.AddAbility("ScreensaverApp", "QuitApplication", "quit the program");

  c.AddApp("ChromeApp", "ChromeApp.exe", "Business_ChromeApp.dll");
  c.AddAbility("ChromeApp", "Initialize", "initialise");
  c.AddAbility("ChromeApp", "ShowWindow", "show or hide the browser");
  c.AddAbility("ChromeApp", "UpdateConfig", "update the back-office configuration");
  c.AddAbility("ChromeApp", "Reset", "reset the state");
  c.AddAbility("ChromeApp", "QuitApplication", "quit the program");
  c.AddAbility("ChromeApp", "ChangeLanguage", "switch language");
  c.AddAbility("ChromeApp", "StartShareLink", "start casting a link");
  c.AddAbility("ChromeApp", "StopShareLink", "stop casting a link");
  c.AddAbility("ChromeApp", "NavigateToUrl", "navigate to a URL");
  c.AddAbility("ChromeApp", "ChromeFullScreen", "go full screen");
  c.AddAbility("ChromeApp", "ChromeToTop", "bring to the top");
  c.AddAbility("ChromeApp", "FrontPage", "go back");
  c.AddAbility("ChromeApp", "OnClickToolbarButton", "respond to a toolbar button click");
  c.AddAbility("ChromeApp", "OnRefreshToken", "respond to a token refresh");
  c.AddAbility("ChromeApp", "NetworkStateChange", "network state changed");
  c.AddEvent("ChromeApp", "ShowChromeApp", "show the browser application");
  c.AddEvent("ChromeApp", "QueryStatus", "report status");
  c.AddEvent("ChromeApp", "ShowOrHideLoadingPage", "show or hide the loading page");
  c.AddEvent("ChromeApp", "ReportStatus", "report status");
  // StartShareLink, StopShareLink and ChromeFullScreen are abilities of ChromeApp as well. Nothing
  // is overwritten, since AddEvent writes to the events map and AddAbility to the abilities map.
  c.AddEvent("ChromeApp", "StartShareLink", "link casting started");
  c.AddEvent("ChromeApp", "StopShareLink", "link casting stopped");
  c.AddEvent("ChromeApp", "ShareLinkTimeout", "link casting timed out");
  c.AddEvent("ChromeApp", "ChromeFullScreen", "full screen");
  c.AddEvent("ChromeApp", "ShowToolBar", "show the toolbar");
  c.AddEvent("ChromeApp", "QueryMeetingStatus", "query the meeting status");
  c.AddEvent("ChromeApp", "UserWebPageAllClosed", "all user web pages were closed");

  // The prompt dialog's events are declared before the application.
  c.AddEvent("PromptApp", "OnPromptConfirm", "confirm button clicked");
  c.AddEvent("PromptApp", "ClickExit", "exit button clicked");
  c.AddEvent("PromptApp", "ClickExitProgram", "end-program clicked");
  // The three events above have already created this entry, with index 0 and empty names. AddApp
  // finds it, keeps the events and sets index 8, as eight applications were added before and
  // AddEvent does not advance the counter. Without this call the entry would share index 0 with
  // Platform and could not be found by business name.
  c.AddApp("PromptApp", "PromptApp.exe", "Business_PromptApp.dll");
  c.AddAbility("PromptApp", "Initialize", "initialise");
  c.AddAbility("PromptApp", "ShowWindow", "show or hide the prompt window");
  c.AddAbility("PromptApp", "UpdateConfig", "update the back-office configuration");
  c.AddAbility("PromptApp", "Reset", "reset the state");
  c.AddAbility("PromptApp", "QuitApplication", "quit the program");
  c.AddAbility("PromptApp", "ChangeLanguage", "switch language");
  c.AddAbility("PromptApp", "SetPromptText", "set the prompt text of the mask");
  c.AddAbility("PromptApp", "ExitProgramPage", "page for ending the program");

  c.AddApp("ToolbarApp", "ToolbarApp.exe", "Business_ToolbarApp.dll");
  c.AddAbility("ToolbarApp", "Initialize", "initialise");
  c.AddAbility("ToolbarApp", "ShowWindow", "show the toolbar main window");
  c.AddAbility("ToolbarApp", "ShowToolButton", "show the toolbar's tool buttons");
  c.AddAbility("ToolbarApp", "Reset", "reset the toolbar window");
  c.AddAbility("ToolbarApp", "SelectState", "highlight a toolbar button");
  c.AddAbility("ToolbarApp", "ChangeLanguage", "change the toolbar language");
  c.AddAbility("ToolbarApp", "QuitApplication", "quit the program");
  c.AddEvent("ToolbarApp", "OnClicked", "toolbar button clicked");
  c.AddEvent("ToolbarApp", "OnClickToolButton", "toolbar button clicked");

  c.AddApp("UpgradeApp", "UpgradeApp.exe", "Business_UpgradeApp.dll");
  c.AddAbility("UpgradeApp", "Initialize", "initialise");
  c.AddAbility("UpgradeApp", "ShowWindow", "show the upgrade main window");
  c.AddAbility("UpgradeApp", "Reset", "reset the upgrade window");
  c.AddAbility("UpgradeApp", "ChangeLanguage", "change the upgrade application's language");
  c.AddAbility("UpgradeApp", "QuitApplication", "quit the program");
  c.AddAbility("UpgradeApp", "AppStatusChanged", "status changed");
  c.AddEvent("UpgradeApp", "OnCheckAppStatus", "check the application status");
  c.AddEvent("UpgradeApp", "OnNotifyQuit", "tell the platform to quit");

  // With no abilities or events both maps stay empty, yet the application takes index 11 and both
  // lookups find it.
  c.AddApp("HealthChkApp", "HealthChkApp.exe", "Business_HealthChkApp.dll");
}

// The shared catalogue is const, so the declaration methods cannot be called on it; the content
// goes into a local one that is returned by value to initialise it. Declare() must work on its
// parameter only: calling Instance() or the free lookups from there would re-enter the
// initialisation in progress, which is undefined behaviour in C++.
AppCatalog Filled() {
  AppCatalog catalog;
  Declare(catalog);
  return catalog;
}

// Fills the catalogue while the library loads.
[[maybe_unused]] const AppCatalog& kLoaded = AppCatalog::Instance();

}  // namespace

// The local static is built once, and C++ makes concurrent first callers wait until Filled() has
// returned, so none sees a half-filled map. A static initialiser elsewhere may call this before
// kLoaded is set, because the call itself does the filling.
const AppCatalog& AppCatalog::Instance() {
  static const AppCatalog catalog = Filled();
  return catalog;
}

// A second call for the same name leaves one entry but uses up two numbers: the entry moves to the
// later index and takes the new file names.
void AppCatalog::AddApp(const std::string& name, const std::string& exeName,
                        const std::string& moduleName) {
  AppInfo& info = apps_[name];
  // The counter moves only here, so it counts AddApp calls and not map entries.
  info.index = counter_++;
  info.name = name;
  info.exeName = exeName;
  // The bus name comes from the application name, not from the module file: Platform becomes
  // Business_Platform although its module is Dorrit.dll.
  info.businessName = TavrinBoard::wire::kBusinessPrefix + name;
  info.moduleName = moduleName;
}

void AppCatalog::AddAbility(const std::string& app, const std::string& ability,
                            const std::string& description) {
  // An application not seen before gets an entry with index 0 here, so index 0 alone does not
  // prove that an entry is the first one declared.
  apps_[app].abilities[ability] = description;
}

void AppCatalog::AddEvent(const std::string& app, const std::string& event,
                          const std::string& description) {
  apps_[app].events[event] = description;
}

// Uses find because operator[] would insert an entry for an unknown name and cannot be called on a
// const map. The match is case-sensitive: ChromeApp is found, chromeapp gives null. The pointer
// stays valid while other applications are added, as map nodes do not move, but not beyond the
// life of the catalogue.
const AppInfo* AppCatalog::FindApp(const std::string& name) const {
  auto it = apps_.find(name);
  return it == apps_.end() ? nullptr : &it->second;
}

// The map is keyed by application name, so this has to walk it in name order: Business_ChromeApp
// matches at the first entry, Business_WebSocketService at the last of twelve. A match is unique,
// since the stored value is a fixed prefix plus the unique key.
const AppInfo* AppCatalog::FindByBusinessName(const std::string& businessName) const {
  // An entry still waiting for its AddApp has an empty businessName, which an empty argument would
  // otherwise match.
  if (businessName.empty()) return nullptr;
  for (const auto& entry : apps_) {
    if (entry.second.businessName == businessName) return &entry.second;
  }
  return nullptr;
}

// Searches the shared catalogue only; entries of a separately built AppCatalog are not found here.
const AppInfo* FindApp(const std::string& name) { return AppCatalog::Instance().FindApp(name); }

// Expects the full bus name: plain ChromeApp gives null, because the prefix is part of the stored
// string.
const AppInfo* FindAppByBusinessName(const std::string& businessName) {
  return AppCatalog::Instance().FindByBusinessName(businessName);
}
