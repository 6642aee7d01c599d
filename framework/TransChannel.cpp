#include "framework/TransChannel.h"

#include "framework/TransChannelPrivate.h"
#include "logging/Log.h"
#include "wire/StringBuf.h"

namespace TavrinBoard {

TransChannel::TransChannel(ChannelHost* context, const std::atomic<bool>* stopFlag)
    : flow_(std::make_shared<FlowGate>()), d_(new TransChannelPrivate(context, stopFlag, flow_)) {}

TransChannel::TransChannel() : flow_(std::make_shared<FlowGate>()) {}

// Defined here because unique_ptr can delete TransChannelPrivate only where that type is complete.
TransChannel::~TransChannel() = default;

bool TransChannel::Send(const Package& package) {
  if (!d_) return false;
  const std::string frame = package.ToPacket();
  return d_->DoSend(frame.data(), frame.size());
}

bool TransChannel::SendFrames(const std::string& frames, size_t count) {
  if (!d_) {
    // A double: each frame as a package of its own.
    StringBuf cut;
    cut.Append(frames.data(), frames.size());
    std::string payload;
    std::string discarded;
    bool all = true;
    for (size_t i = 0; i < count && cut.TakePacket(payload, discarded); ++i) {
      Package package;
      all = package.Parse(payload).first && Send(package) && all;
    }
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
