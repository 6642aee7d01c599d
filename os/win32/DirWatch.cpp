// Directory watching with ReadDirectoryChangesW on an overlapped directory
// handle. The request's own auto-reset event reports completions; a separate
// manual-reset event carries a stop, because every new request resets the
// request's event and would swallow a stop signalled just before it.
#include "os/DirWatch.h"

#include "os/Path.h"
#include "os/win32/Error.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace TavrinBoard::os {

struct DirWatch::Impl {
  HANDLE dir = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;      // the overlapped record's, auto-reset
  HANDLE stopEvent = nullptr;  // manual-reset: once set, every wait sees it
  int eventError = kErrorNone;
  OVERLAPPED ov;
  std::vector<DWORD> buffer;   // DWORD-aligned as the records require
  size_t bytes = 1024;
  bool pending = false;
  std::deque<std::string> ready;  // names of a completed request not yet reported

  void Grow() {
    bytes *= 2;
    buffer.assign(bytes / sizeof(DWORD), 0);
  }
};

DirWatch::DirWatch() : impl_(new Impl) {
  std::memset(&impl_->ov, 0, sizeof impl_->ov);
  impl_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!impl_->event) impl_->eventError = FromWin32(::GetLastError());
  impl_->stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl_->stopEvent && !impl_->eventError) impl_->eventError = FromWin32(::GetLastError());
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
    if (error) *error = impl_->eventError;
    return false;
  }
  HANDLE h = ::CreateFileW(ToWide(directory).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = FromWin32(::GetLastError());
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
    c.error = kErrorInvalidHandle;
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
    c.error = FromWin32(err);
    return c;
  }
  impl_->pending = true;
  return c;
}

DirWatch::Change DirWatch::Wait() {
  Change c;
  if (!impl_->ready.empty()) {
    if (impl_->stopEvent && ::WaitForSingleObject(impl_->stopEvent, 0) == WAIT_OBJECT_0) {
      c.kind = kStopped;
    } else {
      c.kind = kModified;
      c.name = std::move(impl_->ready.front());
      impl_->ready.pop_front();
    }
    return c;
  }
  HANDLE handles[2] = {impl_->stopEvent, impl_->event};
  DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0) {
    c.kind = kStopped;
    return c;
  }
  if (r != WAIT_OBJECT_0 + 1) {
    c.kind = kWaitFailed;
    c.error = FromWin32(r == WAIT_FAILED ? ::GetLastError() : r);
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
      c.error = FromWin32(err);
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
  // Every modification the request delivered, one per Wait, in order.
  const char* base = reinterpret_cast<const char*>(impl_->buffer.data());
  for (size_t at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= n;) {
    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
    if (info->Action == FILE_ACTION_MODIFIED &&
        at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + info->FileNameLength <= n) {
      const size_t wlen = info->FileNameLength / sizeof(WCHAR);
      std::string name = ToNarrow(std::wstring(info->FileName, wlen));  // UTF-8, as every path
      if (impl_->ready.empty() || impl_->ready.back() != name) impl_->ready.push_back(std::move(name));
    }
    if (info->NextEntryOffset == 0) break;
    at += info->NextEntryOffset;
  }
  if (!impl_->ready.empty()) {
    c.kind = kModified;
    c.name = std::move(impl_->ready.front());
    impl_->ready.pop_front();
  }
  return c;
}

void DirWatch::Stop() {
  if (impl_->stopEvent) ::SetEvent(impl_->stopEvent);
}

size_t DirWatch::BufferSize() const { return impl_->bytes; }

}  // namespace TavrinBoard::os
