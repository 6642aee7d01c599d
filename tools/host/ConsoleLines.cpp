#include "ConsoleLines.h"

#include "os/Terminal.h"

#include <chrono>
#include <thread>

namespace dorrit_host {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

constexpr int kError = 4;  // LogLevel::Error

}  // namespace

std::string PlainLine(int level, const std::string& unit, const std::string& message,
                      const std::string& address, ConsoleState* state) {
  if (StartsWith(message, "Channel ") && EndsWith(message, " connected.")) {
    const bool again = state->reported_unreachable || !state->connected;
    state->connected = true;
    state->reported_unreachable = false;
    return again ? "dorrit-host: connected to the router at " + address : "";
  }
  if (StartsWith(message, "Client Channel ") && EndsWith(message, " disconnected.")) {
    if (!state->connected) return "";
    state->connected = false;
    if (state->stopping) return "";
    return "dorrit-host: lost the router at " + address + "; connecting again";
  }
  if (StartsWith(message, "Connect error:")) {
    if (state->connected || state->reported_unreachable) return "";
    state->reported_unreachable = true;
    return "dorrit-host: cannot reach the router at " + address + "; trying again every second";
  }
  // A second platform on a tree whose journal another one holds: it runs
  // on, without a journal, and the console says so.
  if (StartsWith(message, "Journal [") &&
      message.find("] is held by another platform") != std::string::npos)
    return "dorrit-host: " + message;
  // The channel's own socket errors come with the lines above; other errors
  // are worth a line, their detail is in the log file.
  if (level >= kError && unit != "TransChannelPrivate")
    return "dorrit-host: plugin error: " + message;
  return "";
}

ConsolePrinter::ConsolePrinter() : shared_(std::make_shared<Shared>()) {
  try {
    std::thread([shared = shared_] { Run(shared); }).detach();
  } catch (...) {
    shared_->stop = true;  // no thread: nothing is printed
  }
}

ConsolePrinter::~ConsolePrinter() { Stop(); }

void ConsolePrinter::Print(std::string line) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->stop || shared_->lines.size() >= 100) return;
  shared_->lines.push_back(std::move(line) + "\n");
  shared_->wake.notify_one();
}

void ConsolePrinter::Stop() {
  std::unique_lock<std::mutex> hold(shared_->lock);
  shared_->stop = true;
  shared_->wake.notify_one();
  // What was queued goes out first, as long as the console takes it.
  shared_->wake.wait_for(hold, std::chrono::seconds(1), [this] { return shared_->lines.empty(); });
}

void ConsolePrinter::Run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> hold(shared->lock);
  for (;;) {
    shared->wake.wait(hold, [&] { return shared->stop || !shared->lines.empty(); });
    if (shared->lines.empty()) return;
    std::string line = std::move(shared->lines.front());
    shared->lines.pop_front();
    hold.unlock();
    TavrinBoard::os::WriteStream(TavrinBoard::os::StdStream::kOutput, line.data(), line.size());
    hold.lock();
    shared->wake.notify_all();
  }
}

}  // namespace dorrit_host
