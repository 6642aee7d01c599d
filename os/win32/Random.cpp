// Random bytes from CryptoAPI: one provider handle for the key container
// "TavrinPackage" (full RSA), acquired under a lock on first use and kept for
// the process; a missing container is created once. Reports go to the
// debugger output channel, as the suite's tools expect; this unit does not
// log.
#include "os/Random.h"

#include "os/DebugOutput.h"

#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <mutex>
#include <string>

namespace TavrinBoard::os {

namespace {

std::mutex g_lock;
HCRYPTPROV g_prov = 0;

struct ProviderRelease {
  ~ProviderRelease() {
    if (g_prov) ::CryptReleaseContext(g_prov, 0);
  }
};
std::unique_ptr<ProviderRelease> g_release;

bool Acquire(bool* holderLost) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_prov) return true;
  const wchar_t* container = L"TavrinPackage";
  HCRYPTPROV prov = 0;
  if (::CryptAcquireContextW(&prov, container, nullptr, PROV_RSA_FULL, 0)) {
    DebugOutput(std::wstring(L"A cryptographic context with the ") + container +
                L" key container has been acquired.\n");
  } else if (::GetLastError() == static_cast<DWORD>(NTE_BAD_KEYSET)) {
    if (::CryptAcquireContextW(&prov, container, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
      DebugOutput(L"A new key container has been created.\n");
    } else {
      DebugOutput(L"Could not create a new key container.\n");
      return false;
    }
  } else {
    DebugOutput(L"A cryptographic service handle could not be acquired.\n");
    return false;
  }
  g_prov = prov;
  try {
    if (!g_release) g_release = std::make_unique<ProviderRelease>();
  } catch (...) {
    if (holderLost) *holderLost = true;
  }
  return true;
}

}  // namespace

bool RandomBytes(void* buf, size_t size, bool* holderLost) {
  if (!Acquire(holderLost)) return false;
  if (!::CryptGenRandom(g_prov, static_cast<DWORD>(size), static_cast<BYTE*>(buf))) {
    DebugOutput(L"CryptGenRandom() failed: " + std::to_wstring(::GetLastError()) + L"\n");
    return false;
  }
  return true;
}

}  // namespace TavrinBoard::os
