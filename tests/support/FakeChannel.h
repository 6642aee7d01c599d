// A scripted channel under a processor or plugin: the test injects what Recv
// hands out, and every package sent is recorded (as text and as a parsed
// copy, so later writes to the sender's package do not show). Recv blocks on a
// condition variable for at most its wait (like the real channel's 500 ms),
// so nothing is polled.
#pragma once

#include "wire/Json.h"

#include "messages/Package.h"
#include "framework/TransChannel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace dorrit_test {

class FakeChannel : public TavrinBoard::TransChannel {
 public:
  explicit FakeChannel(std::chrono::milliseconds recvWait = std::chrono::milliseconds(500))
      : recvWait_(recvWait) {}

  // Hands package (a shared copy) to the next Recv.
  void Inject(const TavrinBoard::Package& package) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(package.Clone());  // the test may go on using its copy
    }
    cv_.notify_all();
  }
  // Hands the parse of text to the next Recv (as the real channel does).
  void InjectText(const std::string& text) {
    TavrinBoard::Package package;
    package.Parse(text);
    Inject(package);
  }

  TavrinBoard::Package Recv() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, recvWait_, [this] { return woken_ || !incoming_.empty(); }) ||
        incoming_.empty()) {
      if (woken_) ++wokenWaits_;
      woken_ = false;
      return TavrinBoard::Package();
    }
    TavrinBoard::Package package = incoming_.front();
    incoming_.pop_front();
    return package;
  }

  // Ends the current or next Recv wait with an empty package, like the real
  // channel's Wake.
  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  // Recv waits that a Wake ended (rather than their time or a package).
  int WokenWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wokenWaits_;
  }

  bool Send(const TavrinBoard::Package& package) override {
    const std::string text = package.ToString();
    TavrinBoard::Package copy;
    copy.Parse(text);
    std::function<void(const TavrinBoard::Package&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(text);
      sentPackages_.push_back(copy);
      hook = onSend_;
    }
    cv_.notify_all();
    if (hook) hook(copy);
    return true;
  }

  // One write of several answers: recorded as one write, and each package
  // as if sent alone.
  bool SendFrames(const std::vector<TavrinBoard::Package>& packages,
                  const std::string& frames) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writes_.push_back(packages.size());
      writtenBytes_ += frames.size();
    }
    bool all = true;
    for (const TavrinBoard::Package& package : packages) all = Send(package) && all;
    return all;
  }
  // The number of packages of each SendFrames write, in order.
  std::vector<size_t> Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

  // Runs on the sending thread after each Send is recorded.
  void OnSend(std::function<void(const TavrinBoard::Package&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSend_ = std::move(hook);
  }

  std::vector<TavrinBoard::Package> Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sentPackages_;
  }
  std::vector<std::string> SentTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    sentPackages_.clear();
  }

  // Waits until a sent package's JSON text contains needle.
  bool WaitSentText(const std::string& needle,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& text : sent_) {
        if (text.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }

  // Waits until at least n packages were sent; their parses in *out.
  bool WaitSent(size_t n, std::vector<Json::Value>* out = nullptr,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return sent_.size() >= n; })) return false;
    if (out) {
      out->clear();
      for (const auto& text : sent_) {
        Json::Value v;
        TavrinBoard::wire::ParseJson(text, &v, nullptr);
        out->push_back(v);
      }
    }
    return true;
  }

 private:
  std::chrono::milliseconds recvWait_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<TavrinBoard::Package> incoming_;
  bool woken_ = false;
  int wokenWaits_ = 0;
  std::vector<std::string> sent_;
  std::vector<TavrinBoard::Package> sentPackages_;
  std::vector<size_t> writes_;
  size_t writtenBytes_ = 0;
  std::function<void(const TavrinBoard::Package&)> onSend_;
};

}  // namespace dorrit_test
