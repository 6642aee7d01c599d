// Cryptographically strong random bytes.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

// Fills buf with size random bytes from the system's cryptographic source:
// CryptoAPI (a provider for the key container "TavrinPackage", acquired once
// under a lock, reporting to the debugger channel) on Windows, getrandom()
// elsewhere. Returns false and leaves buf untouched when no bytes could be
// had; the next call tries again. Any thread; may block briefly at first use.
bool RandomBytes(void* buf, size_t size);

}  // namespace TavrinBoard::os
