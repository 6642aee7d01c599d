/*
 * Locates the configuration directory once, in the constructor, and builds the four file paths
 * from it; each getter then hands its file's path, a key and a default to the profile reader.
 * String keys go through ReadString, which also passes a buffer size, and the integer key goes
 * straight to ReadProfileInt. The two prefix defaults come from the build, and compilation stops
 * when either is undefined.
 */
#include "config/IniConfig.h"

#include "os/Path.h"
#include "os/Profile.h"

#ifndef DORRIT_DEFAULT_HTM_PREFIX
#error "DORRIT_DEFAULT_HTM_PREFIX must be defined by the build"
#endif
#ifndef DORRIT_DEFAULT_API_PREFIX
#error "DORRIT_DEFAULT_API_PREFIX must be defined by the build"
#endif

namespace {

const char kSection[] = "SysConfig";

// Reads a string key with the given buffer size (NUL included).
std::string ReadString(const std::string& path, const char* key, const char* fallback,
                       size_t bufferSize) {
  return TavrinBoard::os::ReadProfileString(kSection, key, fallback, bufferSize, path);
}

}  // namespace

std::string IniConfig::ConfDirectoryFor(const std::string& executablePath) {
  const char sep = TavrinBoard::os::Separator();
  std::string dir;
  const size_t cut = executablePath.rfind(sep);
  if (cut != std::string::npos) {
    dir = executablePath.substr(0, cut);
    // Only this first candidate is tested. With '/' as separator, /opt/app/bin/host gives
    // /opt/app/bin/conf when that exists and otherwise /opt/app/bin/../conf, where the ".." stays
    // in the returned path.
    if (!TavrinBoard::os::PathExists(dir + sep + "conf")) dir += std::string(1, sep) + "..";
  } else {
    dir = ".";
  }
  return dir + sep + "conf";
}

IniConfig::IniConfig() {
  const std::string conf = ConfDirectoryFor(TavrinBoard::os::ExecutablePath());
  const char sep = TavrinBoard::os::Separator();
  baseConfigPath = conf + sep + "BaseConfig.ini";
  userConfigPath = conf + sep + "UserConfig.ini";
  sysConfigPath = conf + sep + "SysConfig.ini";
  meetingConfigPath = conf + sep + "MeetingConfig.ini";
}

std::string IniConfig::GetLanguage() const {
  // A buffer of 128 characters of which 127 are offered to the reader.
  return ReadString(userConfigPath, "language", "zh_CN", 127);
}

std::string IniConfig::GetDockBarItem() const {
  return ReadString(sysConfigPath, "DockBarItem", "btMeeting|btEBoard|btProjection|btBrowser", 128);
}

std::string IniConfig::GetBackstageHtmPrefix() const {
  return ReadString(baseConfigPath, "BackstageHtmPrefix", DORRIT_DEFAULT_HTM_PREFIX, 1024);
}

std::string IniConfig::GetBackstageApiPrefix() const {
  return ReadString(baseConfigPath, "BackstageApiPrefix", DORRIT_DEFAULT_API_PREFIX, 1024);
}

// The integer is passed on as read, with no narrowing to 0 or 1.
int IniConfig::GetOnlySupportSingleScr() const {
  return TavrinBoard::os::ReadProfileInt(kSection, "OnlySupportSingleScr", 0, userConfigPath);
}
