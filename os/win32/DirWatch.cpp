// Directory watching with ReadDirectoryChangesW on an overlapped directory
// handle. The request's own auto-reset event reports completions; a separate
// manual-reset event carries a stop, because every new request resets the
// request's event and would swallow a stop signalled just before it.
#include "os/DirWatch.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace TavrinBoard::os {

bool FullPath(const std::string& path, std::string* full, int* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = static_cast<int>(code);
    return false;
  };
  if (path.empty()) return fail(ERROR_INVALID_NAME);
  char buf[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, buf, nullptr);
  if (n == 0) return fail(::GetLastError());
  if (n >= kMaxFullPath || n >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  full->assign(buf, n);
  return true;
}

bool FileExists(const std::string& path) {
  DWORD attr = ::GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

void SplitPath(const std::string& full, std::string* directory, std::string* name) {
  size_t pos = full.find_last_of("\\/");
  if (pos == std::string::npos) {
    directory->clear();
    *name = full;
    return;
  }
  std::string dir = full.substr(0, pos);
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir = full.substr(0, pos + 1);
  *directory = std::move(dir);
  *name = full.substr(pos + 1);
}

bool NamesFoldCase() { return true; }

struct DirWatch::Impl {
  HANDLE dir = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;      // the overlapped record's, auto-reset
  HANDLE stopEvent = nullptr;  // manual-reset: once set, every wait sees it
  DWORD eventError = 0;
  OVERLAPPED ov;
  std::vector<DWORD> buffer;   // DWORD-aligned as the records require
  size_t bytes = 1024;
  bool pending = false;

  void Grow() {
    bytes *= 2;
    buffer.assign(bytes / sizeof(DWORD), 0);
  }
};

DirWatch::DirWatch() : impl_(new Impl) {
  std::memset(&impl_->ov, 0, sizeof impl_->ov);
  impl_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!impl_->event) impl_->eventError = ::GetLastError();
  impl_->stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl_->stopEvent && !impl_->eventError) impl_->eventError = ::GetLastError();
  impl_->buffer.assign(impl_->bytes / sizeof(DWORD), 0);
}

DirWatch::~DirWatch() {
  if (impl_->pending && impl_->dir != INVALID_HANDLE_VALUE) {
    // The buffer must outlive the request: cancel it and wait until the
    // system has let go of it.
    DWORD n = 0;
    if (::CancelIoEx(impl_->dir, &impl_->ov) || ::GetLastError() != ERROR_NOT_FOUND) {
      ::GetOverlappedResult(impl_->dir, &impl_->ov, &n, TRUE);
    }
    impl_->pending = false;
  }
  if (impl_->dir != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->dir);
  if (impl_->event) ::CloseHandle(impl_->event);
  if (impl_->stopEvent) ::CloseHandle(impl_->stopEvent);
}

bool DirWatch::Open(const std::string& directory, int* error) {
  if (!impl_->event || !impl_->stopEvent) {
    if (error) *error = static_cast<int>(impl_->eventError);
    return false;
  }
  HANDLE h = ::CreateFileA(directory.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = static_cast<int>(::GetLastError());
    return false;
  }
  if (impl_->dir != INVALID_HANDLE_VALUE) ::CloseHandle(impl_->dir);
  impl_->dir = h;
  return true;
}

DirWatch::Change DirWatch::Request() {
  Change c;
  if (impl_->pending) return c;
  if (impl_->dir == INVALID_HANDLE_VALUE) {
    c.kind = kFailed;
    c.error = ERROR_INVALID_HANDLE;
    return c;
  }
  std::memset(impl_->buffer.data(), 0, impl_->bytes);
  std::memset(&impl_->ov, 0, sizeof impl_->ov);
  impl_->ov.hEvent = impl_->event;
  if (!::ReadDirectoryChangesW(impl_->dir, impl_->buffer.data(), static_cast<DWORD>(impl_->bytes),
                               FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr, &impl_->ov,
                               nullptr)) {
    DWORD err = ::GetLastError();
    c.kind = err == ERROR_INVALID_FUNCTION ? kUnsupported : kFailed;
    c.error = static_cast<int>(err);
    return c;
  }
  impl_->pending = true;
  return c;
}

DirWatch::Change DirWatch::Wait() {
  Change c;
  HANDLE handles[2] = {impl_->stopEvent, impl_->event};
  DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0) {
    c.kind = kStopped;
    return c;
  }
  if (r != WAIT_OBJECT_0 + 1) {
    c.kind = kWaitFailed;
    c.error = static_cast<int>(r == WAIT_FAILED ? ::GetLastError() : r);
    return c;
  }
  if (!impl_->pending) return c;
  DWORD n = 0;
  if (!::GetOverlappedResult(impl_->dir, &impl_->ov, &n, FALSE)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_IO_INCOMPLETE) return c;  // not finished: wait again
    impl_->pending = false;
    if (err == ERROR_NOTIFY_ENUM_DIR) {
      impl_->Grow();
      c.kind = kOverflow;
    } else {
      c.kind = err == ERROR_INVALID_FUNCTION ? kUnsupported : kFailed;
      c.error = static_cast<int>(err);
    }
    return c;
  }
  impl_->pending = false;
  if (n == 0) {
    // Completed with nothing delivered: the changes did not fit.
    impl_->Grow();
    c.kind = kOverflow;
    return c;
  }
  const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(impl_->buffer.data());
  if (info->Action != FILE_ACTION_MODIFIED) return c;
  int wlen = static_cast<int>(info->FileNameLength / sizeof(WCHAR));
  int len = ::WideCharToMultiByte(CP_ACP, 0, info->FileName, wlen, nullptr, 0, nullptr, nullptr);
  std::string name(len > 0 ? len : 0, '\0');
  if (len > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, info->FileName, wlen, &name[0], len, nullptr, nullptr);
  }
  c.kind = kModified;
  c.name = std::move(name);
  return c;
}

void DirWatch::Stop() {
  if (impl_->stopEvent) ::SetEvent(impl_->stopEvent);
}

size_t DirWatch::BufferSize() const { return impl_->bytes; }

}  // namespace TavrinBoard::os
