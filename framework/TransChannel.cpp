/*
 * Forwards the channel's operations to the private implementation; without one, they yield a fixed
 * result or go through the virtual Send and Recv.
 */
#include "framework/TransChannel.h"

#include "framework/TransChannelPrivate.h"

namespace TavrinBoard {

TransChannel::TransChannel(ChannelHost* context, const std::atomic<bool>* stopFlag)
    : d_(new TransChannelPrivate(context, stopFlag)) {}

TransChannel::TransChannel() = default;

// Defined here because unique_ptr can delete TransChannelPrivate only where that type is complete.
TransChannel::~TransChannel() = default;

bool TransChannel::Send(const Package& package) {
  if (!d_) return false;
  const std::string frame = package.ToPacket();
  return d_->DoSend(frame.data(), frame.size());
}

bool TransChannel::SendFrames(const std::vector<Package>& packages, const std::string& frames) {
  if (!d_) {
    bool all = true;
    // Send stands left of && so a failure skips no later package: with results true, false, true,
    // all three are tried and false is returned.
    for (const Package& package : packages) all = Send(package) && all;
    return all;
  }
  return d_->DoSend(frames.data(), frames.size());
}

Package TransChannel::Recv() { return d_ ? d_->Recv() : Package(); }

Package TransChannel::RecvWithin(int waitMs) { return d_ ? d_->Recv(waitMs) : Recv(); }

void TransChannel::Wake() {
  if (d_) d_->Wake();
}

bool TransChannel::WaitSendRoom(int waitMs) { return d_ ? d_->WaitSendRoom(waitMs) : true; }

bool TransChannel::Deliver(PacketSink* sink) {
  if (!d_) return false;
  d_->SetSink(sink);
  return true;
}

void TransChannel::ResumeReceive() {
  if (d_) d_->ResumeReceive();
}

}  // namespace TavrinBoard
