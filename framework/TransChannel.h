// One self-reconnecting loopback TCP connection to the router. The processor
// uses only Send and Recv. Send and Recv are virtual so that tests can put a
// scripted channel under the processor.
#pragma once

#include "messages/Package.h"

#include <atomic>
#include <memory>
#include <string>

namespace TavrinBoard {

class ChannelHost;
class TransChannelPrivate;

class TransChannel {
 public:
  // Creates the implementation (socket made and associated with the port).
  TransChannel(ChannelHost* context, const std::atomic<bool>* stopFlag);
  virtual ~TransChannel();
  TransChannel(const TransChannel&) = delete;
  TransChannel& operator=(const TransChannel&) = delete;

  // Starts one send of package.ToPacket(); false when it could not start.
  virtual bool Send(const Package& package);
  // Next received package, or an empty (null) one after at most 500 ms.
  virtual Package Recv();

  TransChannelPrivate* Private() const { return d_.get(); }

 protected:
  TransChannel();  // no implementation: every operation fails (test doubles)

 private:
  std::unique_ptr<TransChannelPrivate> d_;
};

using TransChannelPtr = std::shared_ptr<TransChannel>;

}  // namespace TavrinBoard
