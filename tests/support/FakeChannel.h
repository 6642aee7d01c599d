// A scripted channel under a processor or plugin: what the test injects is
// delivered to the sink the processor set (Deliver), through the same
// PacketSink as the real channel's deliveries, on the injecting thread; the
// gate is asked after each delivery as the real channel asks it (the fake
// delivers on regardless, and Parked() shows what the real one would do).
// Every package sent is recorded (as text and as a parsed copy, so later
// writes to the sender's package do not show).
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
  FakeChannel() = default;

  // Delivers package (a copy: the test may go on using its own) to the
  // sink, or keeps it for the sink to come.
  void Inject(const TavrinBoard::Package& package) {
    TavrinBoard::ReceivedPackage received;
    received.bytes = package.ToString().size();
    received.package = package.Clone();
    {
      std::lock_guard<std::mutex> lock(deliverLock_);
      if (sink_) {
        std::vector<TavrinBoard::ReceivedPackage> batch;
        batch.push_back(std::move(received));
        sink_->TakePackages(&batch);
      } else {
        pending_.push_back(std::move(received));
      }
    }
    Flow().ReceiveOn();
  }
  // Delivers the parse of text (as the real channel does).
  void InjectText(const std::string& text) {
    TavrinBoard::Package package;
    package.Parse(text);
    Inject(package);
  }

  bool Deliver(TavrinBoard::PacketSink* sink) override {
    {
      std::lock_guard<std::mutex> lock(deliverLock_);
      sink_ = sink;
      if (sink_ && !pending_.empty()) {
        sink_->TakePackages(&pending_);
        pending_.clear();
      }
    }
    Flow().SetTaker(sink != nullptr);
    return true;
  }

  // Wakes of the send room (the processor's stop).
  void Wake() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
    }
    TavrinBoard::TransChannel::Wake();
  }
  int Wakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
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

  // One write of several answers: recorded as one write, and each frame's
  // package as if sent alone.
  bool SendFrames(const std::string& frames, size_t count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writes_.push_back(count);
      writtenBytes_ += frames.size();
    }
    return TransChannel::SendFrames(frames, count);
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
  // Held while a delivery runs, as the real channel's delivery lock.
  std::mutex deliverLock_;
  TavrinBoard::PacketSink* sink_ = nullptr;
  std::vector<TavrinBoard::ReceivedPackage> pending_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  int wakes_ = 0;
  std::vector<std::string> sent_;
  std::vector<TavrinBoard::Package> sentPackages_;
  std::vector<size_t> writes_;
  size_t writtenBytes_ = 0;
  std::function<void(const TavrinBoard::Package&)> onSend_;
};

}  // namespace dorrit_test
