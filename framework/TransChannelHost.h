// What a channel asks of the context that made it. The context implements
// it; the channel knows its context only through this interface, so the
// channel files never include the context's.
#pragma once

#include "framework/StopWait.h"
#include "os/Completion.h"

#include <string>

namespace TavrinBoard {

class ChannelHost : public StopWait {
 public:
  // The engine the channel associates its sockets with; null when the host
  // has none (then every socket operation of the channel fails). Read by the
  // channel once, when it is made.
  virtual os::CompletionEngine* Engine() const = 0;

  // The registration frame that opens each connection; "" when there is
  // none or it could not be made (logged). Called on the channel's
  // connection thread while that thread holds the channel's connection lock
  // (and no other lock of the channel): it must not wait on the transport.
  virtual std::string MakeRegistration() const = 0;

  // The channel's last outstanding operation was handled. Called on a
  // completion worker, after which the channel may already be released.
  virtual void OperationsDrained() = 0;

  // Stopped and Sleep (StopWait): the transport's stop, which ends the
  // channel's connection threads. Any thread.
};

}  // namespace TavrinBoard
