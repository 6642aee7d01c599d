#include "framework/TransChannel.h"

#include "framework/TransChannelPrivate.h"
#include "logging/Log.h"

namespace TavrinBoard {

TransChannel::TransChannel(ChannelHost* context, const std::atomic<bool>* stopFlag)
    : flow_(std::make_shared<FlowGate>()), d_(new TransChannelPrivate(context, stopFlag, flow_)) {}

TransChannel::TransChannel() : flow_(std::make_shared<FlowGate>()) {}

TransChannel::~TransChannel() = default;

bool TransChannel::Send(const Package& package) {
  if (!d_) return false;
  const std::string frame = package.ToPacket();
  return d_->DoSend(frame.data(), frame.size());
}

bool TransChannel::SendFrames(const std::vector<Package>& packages, const std::string& frames) {
  if (!d_) {
    bool all = true;
    for (const Package& package : packages) all = Send(package) && all;
    return all;
  }
  return d_->DoSend(frames.data(), frames.size());
}

void TransChannel::Wake() { flow_->Wake(); }

bool TransChannel::WaitSendRoom(int waitMs) { return flow_->WaitSendRoom(waitMs); }

bool TransChannel::Deliver(PacketSink* sink) {
  if (!d_) {
    LOG_ERROR("Channel has no deliveries.");
    return false;
  }
  d_->SetSink(sink);
  return true;
}

}  // namespace TavrinBoard
