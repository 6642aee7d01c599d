// errno onto the Windows numbers. The named ones are the socket errors, as
// Winsock reports them; a file or handle error with the same errno (EACCES,
// EMFILE, ...) gets the same number, which has the same meaning there.
#include "os/posix/Error.h"

#include <cerrno>

namespace TavrinBoard::os {

int FromErrno(int e) {
  switch (e) {
    case 0: return kErrorNone;
    case EINPROGRESS:
    case EAGAIN: return kErrorPending;
    case ECONNREFUSED: return kErrorConnectionRefused;
    case EADDRINUSE: return kErrorAddressInUse;
    case EADDRNOTAVAIL: return kErrorAddressNotAvailable;
    case ENETDOWN: return kErrorNetworkDown;
    case ENETUNREACH: return kErrorNetworkUnreachable;
    case ECONNABORTED: return kErrorConnectionAborted;
    case ECONNRESET: return kErrorConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kErrorNoBuffers;
    case EISCONN: return kErrorIsConnected;
    case ENOTCONN: return kErrorNotConnected;
    case EPIPE: return kErrorShutdown;
    case ETIMEDOUT: return kErrorTimedOut;
    case EHOSTUNREACH: return kErrorHostUnreachable;
    case EALREADY: return kErrorAlready;
    case EBADF:
    case ENOTSOCK: return kErrorNotSocket;
    case EINVAL: return kErrorInvalidArgument;
    case EACCES: return kErrorAccess;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpen;
    default: return e;
  }
}

}  // namespace TavrinBoard::os
