// The platform's settings in the INI files of the configuration directory.
//
// Every key is in the section "SysConfig". Nothing is cached and nothing is
// written: build an IniConfig for each read (construction is cheap) and an
// edited file takes effect at the next read. No reader fails; a missing
// directory, file or key gives the key's default. Any thread.
//
// The configuration directory is "conf" beside the host executable, or, when
// that does not exist, "conf" beside the executable's parent (whether that one
// exists or not). The executable path comes from os::ExecutablePath(), which
// the environment variable DORRIT_EXE_PATH replaces (tests use it).
//
// Paths and answers are UTF-8 text on every target. Values are read as the
// Windows profile functions read them: a file with a byte order mark in its
// encoding (UTF-8 or UTF-16); a file without one as UTF-8 here and in the
// system's ANSI code page on Windows. Lengths count UTF-16 units, as Windows
// does (a character outside the Basic Multilingual Plane counts two).
#pragma once

#include <string>

class IniConfig {
 public:
  // Resolves the four paths from the executable's location.
  IniConfig();

  // The configuration directory for an executable path: its directory plus
  // "conf", or its directory plus "..", then "conf", when the first does not
  // exist; "." plus "conf" when the path has no separator. Native separators.
  static std::string ConfDirectoryFor(const std::string& executablePath);

  // UserConfig.ini "language", default "zh_CN"; at most 126 UTF-16 units.
  std::string GetLanguage() const;
  // SysConfig.ini "DockBarItem", default "btMeeting|btEBoard|btProjection|btBrowser";
  // at most 127 units.
  std::string GetDockBarItem() const;
  // BaseConfig.ini "BackstageHtmPrefix", default the built-in page prefix
  // (DORRIT_DEFAULT_HTM_PREFIX); at most 1023 units.
  std::string GetBackstageHtmPrefix() const;
  // BaseConfig.ini "BackstageApiPrefix", default the built-in API prefix
  // (DORRIT_DEFAULT_API_PREFIX); at most 1023 units.
  std::string GetBackstageApiPrefix() const;
  // UserConfig.ini "OnlySupportSingleScr" as an integer, default 0.
  int GetOnlySupportSingleScr() const;

  // The files, each in the configuration directory.
  std::string baseConfigPath;     // BaseConfig.ini
  std::string userConfigPath;     // UserConfig.ini
  std::string sysConfigPath;      // SysConfig.ini
  std::string meetingConfigPath;  // MeetingConfig.ini (no value is read from it)
};
