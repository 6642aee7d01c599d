/*
 * Lets a test drive one bus connection step by step, with link_ as the state the methods share:
 * null until Connect succeeds, and tested before each use. Frames gather in the link's inbox as
 * the client polls or runs. The waits search that inbox without removing anything; TakeSequences
 * alone empties it, which hides those frames from later waits and counts.
 */
#include "router/RawClient.h"

#include "wire/Protocol.h"

#include <algorithm>

namespace dorrit_test {

Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const std::string& sequence,
                        bool needResponse) {
  Json::Value p = TavrinBoard::wire::MakeRequest(sender, receiver, reqType, Json::Value(),
                                                 needResponse, 5);
  p["Receiver"] = receiver;
  p["Sequence"] = sequence;
  return p;
}

bool RawClient::Connect(const std::string& address) {
  std::string error;
  // One deadline covers both steps, so a slow Resolve leaves less time for Open.
  const auto deadline = dorrit_bus::After(20);
  if (!client_.Resolve(address, deadline, &error)) return false;
  link_ = client_.Open("raw", deadline, &error);
  return link_ != nullptr;
}

void RawClient::SendRaw(const std::string& bytes) {
  if (link_) client_.SendRaw(link_, bytes, nullptr);
}

void RawClient::SendPackage(const Json::Value& package) {
  if (link_) client_.Send(link_, package, nullptr);
}

void RawClient::Register(const std::string& name, bool needResponse) {
  Json::Value p = TavrinBoard::wire::MakeRegistration(name);
  if (needResponse) p["NeedResponse"] = true;
  SendPackage(p);
}

void RawClient::Close() {
  // link_ stays set, so the inbox can still be read after the close.
  if (link_) client_.Close(link_);
}

std::vector<Json::Value> RawClient::Received() {
  if (!link_) return {};
  client_.Poll();
  // A copy, which later polls or TakeSequences do not change.
  return std::vector<Json::Value>(link_->Inbox().begin(), link_->Inbox().end());
}

// Searches from the oldest frame, so one received before the call matches too, and repeating the
// same wait returns the same frame.
bool RawClient::WaitFor(const std::function<bool(const Json::Value&)>& match, Json::Value* out,
                        std::chrono::milliseconds timeout) {
  if (!link_) return false;
  const Json::Value* found = nullptr;
  auto seen = [&] {
    for (const auto& v : link_->Inbox()) {
      if (match(v)) {
        // Points into the inbox, hence the copy to *out before anything else can change it.
        found = &v;
        return true;
      }
    }
    return false;
  };
  client_.Poll();
  if (!client_.RunUntil(seen, dorrit_bus::Clock::now() + timeout)) return false;
  if (out) *out = *found;
  return true;
}

bool RawClient::WaitSequence(const std::string& sequence, Json::Value* out,
                             std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const Json::Value& v) { return TavrinBoard::wire::Text(v, "Sequence") == sequence; },
      out, timeout);
}

int RawClient::CountSequence(const std::string& sequence) {
  int n = 0;
  for (const auto& v : Received()) {
    if (TavrinBoard::wire::Text(v, "Sequence") == sequence) ++n;
  }
  return n;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) {
  // Without a link this counts as closed, whereas the other waits return false.
  if (!link_) return true;
  return client_.RunUntil([&] { return !link_->IsOpen(); }, dorrit_bus::Clock::now() + timeout);
}

bool RawClient::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (!link_) return false;
  // done() may hang on more than this client's I/O (a line of the router's
  // log, read on another thread): looked at again at least every 100 ms,
  // not only after a completion here, which may never come once the last
  // frame is in.
  const auto deadline = dorrit_bus::Clock::now() + timeout;
  for (;;) {
    // With a timeout of 250 ms the slices end at about 100, 200 and 250 ms.
    const auto slice = std::min(deadline, dorrit_bus::Clock::now() + std::chrono::milliseconds(100));
    if (client_.RunUntil(done, slice)) return true;
    // Tested after the slice, so even a zero timeout makes one pass.
    if (dorrit_bus::Clock::now() >= deadline) return false;
  }
}

std::vector<std::string> RawClient::TakeSequences() {
  std::vector<std::string> sequences;
  // No poll here: only frames that an earlier wait or read brought in are taken.
  if (!link_) return sequences;
  for (const auto& v : link_->Inbox()) sequences.push_back(TavrinBoard::wire::Text(v, "Sequence"));
  link_->Inbox().clear();
  return sequences;
}

}  // namespace dorrit_test
