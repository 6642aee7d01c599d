// Cryptographically strong random bytes.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

// Fills buf with size random bytes from the system's cryptographic source:
// CryptoAPI (a provider for the key container "TavrinPackage", acquired once
// under a lock, reporting to the debugger channel) on Windows, getrandom()
// elsewhere. Returns false and leaves buf untouched when no bytes could be
// had; the next call tries again.
//
// Windows: when this call acquired the provider but could not store the
// holder that releases it at process end (out of memory), *holderLost is set
// to true when given, and the bytes are still produced; the caller reports
// it. Otherwise *holderLost is left as it is. Any thread; may block briefly
// at first use.
bool RandomBytes(void* buf, size_t size, bool* holderLost = nullptr);

}  // namespace TavrinBoard::os
