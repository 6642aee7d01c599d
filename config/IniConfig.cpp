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

const wchar_t kSection[] = L"SysConfig";

// Reads a string key with the given buffer size (NUL included) and returns it
// as narrow text.
std::string ReadString(const std::wstring& path, const wchar_t* key, const std::string& fallback,
                       size_t bufferSize) {
  return TavrinBoard::os::ToNarrow(TavrinBoard::os::ReadProfileString(
      kSection, key, TavrinBoard::os::ToWide(fallback), bufferSize, path));
}

}  // namespace

std::wstring IniConfig::ConfDirectoryFor(const std::wstring& executablePath) {
  const wchar_t sep = TavrinBoard::os::SeparatorW();
  std::wstring dir;
  const size_t cut = executablePath.rfind(sep);
  if (cut != std::wstring::npos) {
    dir = executablePath.substr(0, cut);
    if (!TavrinBoard::os::PathExists(dir + sep + L"conf")) dir += std::wstring(1, sep) + L"..";
  } else {
    dir = L".";
  }
  return dir + sep + L"conf";
}

IniConfig::IniConfig() {
  const std::wstring conf = ConfDirectoryFor(TavrinBoard::os::ExecutablePathW());
  const wchar_t sep = TavrinBoard::os::SeparatorW();
  baseConfigPath = conf + sep + L"BaseConfig.ini";
  userConfigPath = conf + sep + L"UserConfig.ini";
  sysConfigPath = conf + sep + L"SysConfig.ini";
  meetingConfigPath = conf + sep + L"MeetingConfig.ini";
}

std::string IniConfig::GetLanguage() const {
  // A buffer of 128 characters of which 127 are offered to the reader.
  return ReadString(userConfigPath, L"language", "zh_CN", 127);
}

std::string IniConfig::GetDockBarItem() const {
  return ReadString(sysConfigPath, L"DockBarItem", "btMeeting|btEBoard|btProjection|btBrowser",
                    128);
}

std::string IniConfig::GetBackstageHtmPrefix() const {
  return ReadString(baseConfigPath, L"BackstageHtmPrefix", DORRIT_DEFAULT_HTM_PREFIX, 1024);
}

std::string IniConfig::GetBackstageApiPrefix() const {
  return ReadString(baseConfigPath, L"BackstageApiPrefix", DORRIT_DEFAULT_API_PREFIX, 1024);
}

int IniConfig::GetOnlySupportSingleScr() const {
  return TavrinBoard::os::ReadProfileInt(kSection, L"OnlySupportSingleScr", 0, userConfigPath);
}
