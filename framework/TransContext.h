// The transport engine of one plugin: the completion engine, its workers,
// and the channels it created. Facade over TransContextPrivate.
//
// Threads: the host thread makes the context, initialises it, connects its
// channels and shuts it down. The workers (started with the first channel)
// handle every socket completion; each channel runs its own connection
// threads. Nothing here throws; failures return false or null and are logged.
#pragma once

#include "framework/TransChannel.h"

#include <atomic>
#include <memory>
#include <string>

namespace TavrinBoard {

class TransContextPrivate;

class TransContext {
 public:
  // stopFlag (may be null) is the owner's stop: once set, connection threads
  // stop retrying within about 50 ms. Starts the socket library (a failure is
  // logged and every channel then fails); no engine and no thread yet.
  explicit TransContext(const std::atomic<bool>* stopFlag);
  ~TransContext();  // Shutdown
  TransContext(const TransContext&) = delete;
  TransContext& operator=(const TransContext&) = delete;

  // Stores the plugin's name and the registration maker; always true. Host
  // thread, before the first ConnectChannel.
  bool Initialize(const std::string& name, RegisterMaker maker);

  // A channel named channelName connecting to address ("tcp://" or
  // "sock://"). The first call creates the engine and the workers. Returns
  // at once: the connection is made about a second later on the channel's
  // connection thread, and made again whenever it is refused or lost. Null
  // (logged) after Shutdown, or when the engine or its extension functions
  // cannot be had; an address of no valid form still yields a channel, which
  // never connects (logged). Host thread.
  TransChannelPtr ConnectChannel(const std::string& address, const std::string& channelName);

  // The channel the plugin sends on, held weakly: GetDefaultChannel yields
  // null when none was set or once every owner let it go (the context keeps
  // its channels until Shutdown). Any thread.
  void SetDefaultChannel(const TransChannelPtr& channel);
  TransChannelPtr GetDefaultChannel() const;

  // Ends every wait of the transport at once, joins the connection threads,
  // closes the channels, blocks until the workers have handed back every
  // aborted operation (at most 5 s, then logged), joins the workers and
  // releases the channels. Idempotent; the destructor calls it. Host thread
  // only, never from a worker or a channel callback.
  void Shutdown();

  // The implementation, for tests.
  TransContextPrivate* Private() const { return d_.get(); }

 private:
  std::unique_ptr<TransContextPrivate> d_;  // never null
};

}  // namespace TavrinBoard
