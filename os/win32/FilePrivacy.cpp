// Win32 file privacy: the DACL of the file (GetNamedSecurityInfoW, Windows
// 2000 and later), searched for access-allowed entries that give the data
// of the file to a group every account belongs to.
#include "os/FilePrivacy.h"

#include "os/Path.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace TavrinBoard::os {

namespace {

struct Group {
  WELL_KNOWN_SID_TYPE type;
  const char* name;
};

const Group kGroups[] = {
    {WinWorldSid, "Everyone"},
    {WinBuiltinUsersSid, "Users"},
    {WinAuthenticatedUserSid, "Authenticated Users"},
    {WinBuiltinGuestsSid, "Guests"},
    {WinAnonymousSid, "Anonymous"},
};

// The group of kGroups that `sid` is, or null.
const char* EveryoneGroup(PSID sid) {
  for (const Group& g : kGroups) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    if (::CreateWellKnownSid(g.type, nullptr, buffer, &size) && ::EqualSid(sid, buffer))
      return g.name;
  }
  return nullptr;
}

}  // namespace

FilePrivacy FilePrivacyOf(const std::string& path, std::string* detail) {
  const std::wstring wide = ToWide(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = ::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                           nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    if (detail) *detail = "its security information cannot be read (error " + std::to_string(rc) + ")";
    return FilePrivacy::kUnknown;
  }
  FilePrivacy result = FilePrivacy::kPrivate;
  if (!dacl) {
    if (detail) *detail = "it has no access list: everyone may read and write it";
    result = FilePrivacy::kShared;
  } else {
    const DWORD data = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_READ |
                       GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < dacl->AceCount && result == FilePrivacy::kPrivate; ++i) {
      void* ace = nullptr;
      if (!::GetAce(dacl, i, &ace)) continue;
      const auto* header = static_cast<ACE_HEADER*>(ace);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
        continue;
      const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      if (!(allowed->Mask & data)) continue;
      const char* group = EveryoneGroup(const_cast<DWORD*>(&allowed->SidStart));
      if (group) {
        if (detail) *detail = std::string("the group ") + group + " may read or write it";
        result = FilePrivacy::kShared;
      }
    }
    if (result == FilePrivacy::kPrivate && detail) *detail = "no group of all accounts may use it";
  }
  ::LocalFree(sd);
  return result;
}

bool MakeFilePrivate(const std::string& path, std::string* error) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    if (error) *error = "cannot open the process token (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  BYTE buffer[256];
  DWORD size = 0;
  const bool gotUser = ::GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
  ::CloseHandle(token);
  if (!gotUser) {
    if (error) *error = "cannot read the current user (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  PACL acl = nullptr;
  DWORD rc = ::SetEntriesInAclW(1, &access, nullptr, &acl);
  if (rc == ERROR_SUCCESS) {
    std::wstring wide = ToWide(path);
    rc = ::SetNamedSecurityInfoW(&wide[0], SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, acl, nullptr);
    ::LocalFree(acl);
  }
  if (rc != ERROR_SUCCESS) {
    if (error) *error = "cannot set the access list (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace TavrinBoard::os
