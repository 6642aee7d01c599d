/*
 * Finds the configuration directory next to the running executable and reads single settings from
 * the INI files in it. The constructor settles the directory once and builds the file paths; each
 * getter then passes one of those paths, a key and a fallback to the profile reader. A conf
 * directory that appears later is therefore noticed only by a newly built object.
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

// conf + separator + name, in one allocation.
std::string InDirectory(const std::string& directory, const char* name) {
  std::string path;
  path.reserve(directory.size() + 1 + std::char_traits<char>::length(name));
  path += directory;
  path += TavrinBoard::os::Separator();
  path += name;
  return path;
}

}  // namespace

std::string IniConfig::ConfDirectoryFor(const std::string& executablePath) {
  const char sep = TavrinBoard::os::Separator();
  const size_t cut = executablePath.rfind(sep);
  if (cut == std::string::npos) return InDirectory(".", "conf");
  // Room for the longer of the two answers: directory, "\..", "\conf".
  std::string dir;
  // The longer answer adds 1 + 2 + 1 + 4 = 8 characters: for "/opt/app/bin/host" cut is 12, and
  // "/opt/app/bin/../conf" has 20.
  dir.reserve(cut + 8);
  dir.append(executablePath, 0, cut);
  dir += sep;
  dir += "conf";
  if (TavrinBoard::os::PathExists(dir)) return dir;
  // Cuts back to the bare executable directory, keeping the reserved capacity for the second
  // candidate.
  dir.resize(cut);
  dir += sep;
  dir += "..";
  dir += sep;
  dir += "conf";
  // Returned without an existence check, so callers may get a directory that is absent; reads then
  // yield their fallbacks.
  return dir;
}

IniConfig::IniConfig() {
  const std::string conf = ConfDirectoryFor(TavrinBoard::os::ExecutablePath());
  baseConfigPath = InDirectory(conf, "BaseConfig.ini");
  userConfigPath = InDirectory(conf, "UserConfig.ini");
  sysConfigPath = InDirectory(conf, "SysConfig.ini");
  meetingConfigPath = InDirectory(conf, "MeetingConfig.ini");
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

int IniConfig::GetOnlySupportSingleScr() const {
  // Taken from the user file, unlike DockBarItem, which comes from the system file.
  return TavrinBoard::os::ReadProfileInt(kSection, "OnlySupportSingleScr", 0, userConfigPath);
}
