// The router's refusal of a registration. A router that will not give the
// plugin its name (another program holds it, or its policy keeps it for
// another program) answers the registration with a Failure whose ErrMsg says
// why, and closes the connection; the channel connects again a second later
// and is refused again. No session awaits that answer, so the processor
// reports it as a response without a session; this says what it is, once,
// and again only when the reason changes, instead of a line a second.
//
// Note may be called from any thread (the channels' completion workers); it
// only takes its own lock.
#pragma once

#include "messages/Package.h"
#include "os/ThreadSafety.h"

#include <mutex>
#include <string>

namespace TavrinBoard {

class RefusedRegistration {
 public:
  // True when response (a package with MsgType "Response") is the router's
  // refusal of a registration ("RegTrace" answered with a Failure); its
  // reason is logged (Error) when it is not the one logged last.
  bool Note(const Package& response);

 private:
  os::Lockable<std::mutex> lock_;
  std::string logged_ GUARDED_BY(lock_);  // the reason logged last
};

}  // namespace TavrinBoard
