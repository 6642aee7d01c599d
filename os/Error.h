// The error numbers that os/ units report.
//
// Every os/ function that reports a failure number reports one of these, on
// both targets with the values Windows uses, so the logic above tests one set
// of names and the logs show the same numbers everywhere. Windows hands its
// own numbers on unchanged (os/win32/Error.h: FromWin32); POSIX translates
// errno onto them (os/posix/Error.h: FromErrno). A system error without a
// name here passes through as the system's own number: it is for the log
// only, and no logic tests it.
#pragma once

namespace TavrinBoard::os {

enum Error : int {
  kErrorNone = 0,

  // Files and handles.
  kErrorInvalidHandle = 6,  // ERROR_INVALID_HANDLE: the object was never opened

  // Overlapped operations.
  kErrorAborted = 995,             // ERROR_OPERATION_ABORTED: closed while pending
  kErrorPending = 997,             // ERROR_IO_PENDING: started; the completion follows
  kErrorConnectionRefused = 1225,  // ERROR_CONNECTION_REFUSED: nobody listens there

  // Sockets (the WSAE* numbers).
  kErrorAccess = 10013,
  kErrorInvalidArgument = 10022,
  kErrorTooManyOpen = 10024,      // WSAEMFILE: too many open files
  kErrorAlready = 10037,           // an operation of that kind is pending
  kErrorNotSocket = 10038,         // no such socket (closed or never made)
  kErrorNotSupported = 10045,      // WSAEOPNOTSUPP
  kErrorAddressInUse = 10048,      // bind: the local port is taken
  kErrorAddressNotAvailable = 10049,
  kErrorNetworkDown = 10050,
  kErrorNetworkUnreachable = 10051,
  kErrorConnectionAborted = 10053,
  kErrorConnectionReset = 10054,
  kErrorNoBuffers = 10055,
  kErrorIsConnected = 10056,
  kErrorNotConnected = 10057,
  kErrorShutdown = 10058,          // sent after the connection was shut down
  kErrorTimedOut = 10060,
  kErrorHostUnreachable = 10065,
};

}  // namespace TavrinBoard::os
