/*
 * Forwards each call to the TransContextPrivate it owns, which holds all state and does all the
 * work, so this class adds no locking or checks of its own.
 */
#include "framework/TransContext.h"

#include "framework/TransContextPrivate.h"

namespace TavrinBoard {

TransContext::TransContext(const std::atomic<bool>* stopFlag)
    : d_(new TransContextPrivate(stopFlag)) {}

// The private object's own destructor calls Shutdown once more; shutdownDone_ turns that second
// call into a no-op.
TransContext::~TransContext() { d_->Shutdown(); }

bool TransContext::Initialize(const std::string& name, RegisterMaker maker) {
  return d_->Initialize(name, std::move(maker));
}

TransChannelPtr TransContext::ConnectChannel(const std::string& address,
                                             const std::string& channelName) {
  return d_->ConnectChannel(address, channelName);
}

void TransContext::SetDefaultChannel(const TransChannelPtr& channel) {
  d_->SetDefaultChannel(channel);
}

TransChannelPtr TransContext::GetDefaultChannel() const { return d_->GetDefaultChannel(); }

void TransContext::Shutdown() { d_->Shutdown(); }

}  // namespace TavrinBoard
