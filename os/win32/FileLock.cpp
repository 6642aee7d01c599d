// Win32 file lock: LockFileEx (exclusive, fail immediately) on one byte far
// past the note, on a handle of its own. A lock belongs to the handle, so two
// FileLocks of one process conflict as two processes do, and the system
// drops it when the handle closes or the process ends (TerminateProcess
// included). The file is opened shared, so others read the note while it
// is held. All of it exists since Windows XP.
#include "os/FileLock.h"

#include "os/Path.h"
#include "os/win32/Error.h"

#include <windows.h>

#include <string>

namespace TavrinBoard::os {

namespace {

// The locked byte: past any note, so reading the note never meets the lock.
constexpr DWORD kLockOffset = 0x7FFFFFFF;

OVERLAPPED LockPlace() {
  OVERLAPPED place{};
  place.Offset = kLockOffset;
  return place;
}

}  // namespace

FileLock::~FileLock() { Release(); }

LockTake FileLock::Take(const std::string& path, int* error) {
  Release();
  HANDLE h = ::CreateFileW(ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = FromWin32(::GetLastError());
    return LockTake::kFailed;
  }
  OVERLAPPED place = LockPlace();
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) return LockTake::kHeld;
    if (error) *error = FromWin32(code);
    return LockTake::kFailed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // The note is for people; a lock whose note cannot be written still holds.
  const std::string note = std::to_string(static_cast<unsigned long>(::GetCurrentProcessId())) + "\r\n";
  DWORD written = 0;
  if (::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(h)) {
    (void)::WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
  }
  return LockTake::kTaken;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  handle_ = kNone;
  OVERLAPPED place = LockPlace();
  (void)::UnlockFileEx(h, 0, 1, 0, &place);
  ::CloseHandle(h);
}

}  // namespace TavrinBoard::os
