// The platform's settings in the INI files of the configuration directory.
//
// Every key is in the section "SysConfig". Nothing is cached and nothing is
// written: build an IniConfig for each read (construction is cheap) and an
// edited file takes effect at the next read. No reader fails; a missing
// directory, file or key gives the key's default. Any thread.
//
// The configuration directory is "conf" beside the host executable, or, when
// that does not exist, "conf" beside the executable's parent (whether that one
// exists or not). The executable path comes from os::ExecutablePathW(), which
// the environment variable DORRIT_EXE_PATH replaces (tests use it).
#pragma once

#include <string>

class IniConfig {
 public:
  // Resolves the four paths from the executable's location.
  IniConfig();

  // The configuration directory for an executable path: its directory plus
  // "conf", or its directory plus "..", then "conf", when the first does not
  // exist; "." plus "conf" when the path has no separator. Native separators.
  static std::wstring ConfDirectoryFor(const std::wstring& executablePath);

  // UserConfig.ini "language", default "zh_CN"; at most 126 characters.
  std::string GetLanguage() const;
  // SysConfig.ini "DockBarItem", default "btMeeting|btEBoard|btProjection|btBrowser";
  // at most 127 characters.
  std::string GetDockBarItem() const;
  // BaseConfig.ini "BackstageHtmPrefix", default the built-in page prefix
  // (DORRIT_DEFAULT_HTM_PREFIX); at most 1023 characters.
  std::string GetBackstageHtmPrefix() const;
  // BaseConfig.ini "BackstageApiPrefix", default the built-in API prefix
  // (DORRIT_DEFAULT_API_PREFIX); at most 1023 characters.
  std::string GetBackstageApiPrefix() const;
  // UserConfig.ini "OnlySupportSingleScr" as an integer, default 0.
  int GetOnlySupportSingleScr() const;

  // The files, each in the configuration directory. Results are narrow
  // strings in the system's ANSI code page (UTF-8 off Windows).
  std::wstring baseConfigPath;     // BaseConfig.ini
  std::wstring userConfigPath;     // UserConfig.ini
  std::wstring sysConfigPath;      // SysConfig.ini
  std::wstring meetingConfigPath;  // MeetingConfig.ini (no value is read from it)
};
